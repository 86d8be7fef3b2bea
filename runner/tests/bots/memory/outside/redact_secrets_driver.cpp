// Scrubs texts for an outside oracle to check: standard input holds texts
// each ended by a NUL byte; standard output gets each scrubbed text ended by
// a NUL byte, in the same order.
#include <iostream>
#include <iterator>
#include <string>

#include "base/src/text/secret_scrubbing.hpp"

int main() {
  std::ios::sync_with_stdio(false);
  const std::string input((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  std::size_t start = 0;
  while (start < input.size()) {
    const std::size_t end = input.find('\0', start);
    if (end == std::string::npos) break;
    std::cout << zelto::text::redact_secrets(std::string_view(input).substr(start, end - start)) << '\0';
    start = end + 1;
  }
  return std::cout.good() ? 0 : 1;
}
