// Answers local-time questions on standard input, one per line, under the
// process's TZ, for an outside oracle to check:
//   local\tDATE[\tTIME]   -> local_timestamp
//   day\tT                 -> start_of_local_day
//   recall\tTEXT\tNOW      -> parse_recall_time
// Each answer is a line with the number or "none".
#include <ctime>
#include <iostream>
#include <string>
#include <vector>

#include "runner/src/bots/memory/local_time.hpp"

namespace {

std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t tab = line.find('\t', start);
    parts.push_back(line.substr(start, tab - start));
    if (tab == std::string::npos) return parts;
    start = tab + 1;
  }
}

void answer(std::optional<zelto::memory::Timestamp> value) {
  if (value) {
    std::cout << *value << "\n";
  } else {
    std::cout << "none\n";
  }
}

}  // namespace

int main() {
  ::tzset();
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto parts = split_tabs(line);
    if (parts[0] == "local" && parts.size() == 2) {
      answer(zelto::memory::local_timestamp(parts[1]));
    } else if (parts[0] == "local" && parts.size() == 3) {
      answer(zelto::memory::local_timestamp(parts[1], parts[2]));
    } else if (parts[0] == "day" && parts.size() == 2) {
      answer(zelto::memory::start_of_local_day(std::stoll(parts[1])));
    } else if (parts[0] == "recall" && parts.size() == 3) {
      answer(zelto::memory::parse_recall_time(parts[1], std::stoll(parts[2])));
    } else {
      std::cerr << "bad question: " << line << "\n";
      return 2;
    }
  }
  return 0;
}
