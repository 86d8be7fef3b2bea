// For the outside check beside it: reads JSON texts from standard input,
// one a line, and prints each tree's mcp.json text (or "error: …").
#include <iostream>
#include <string>

#include "runner/src/plugins/mcp_json/ordered_json.hpp"

int main() {
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto tree = zelto::mcp_json::parse_ordered_json(line);
    if (!tree) {
      std::cout << "error: " << tree.error().message() << "\n";
      continue;
    }
    std::cout << zelto::mcp_json::mcp_json_text(*tree);
  }
  return 0;
}
