// Prints the marketplace cache file that holds the JSON document read from
// standard input, with the entity tag and time of the command line, for the
// python3 oracle beside it.
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include "base/src/json/parse.hpp"
#include "runner/src/state/records/roster/document_cache.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: cache_text_driver ETAG CHECKED_AT < document.json\n");
    return 2;
  }
  const std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  auto document = zelto::json::parse(text);
  if (!document.ok()) {
    std::fprintf(stderr, "%s\n", document.error().message().c_str());
    return 1;
  }
  const zelto::roster::DocumentCache cache{argv[1], std::stoll(argv[2]), std::move(*document)};
  std::cout << zelto::roster::marketplace_cache_text(cache);
  return 0;
}
