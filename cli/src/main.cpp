// The zelto program's entry.
#include <iostream>

#include "cli/src/command_line/parse_command_line.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  auto parsed = zelto::cli::parse_command_line(args, zelto::cli::process_environment());
  if (auto* exit = std::get_if<zelto::cli::ParseExit>(&parsed)) {
    std::cout << exit->out;
    std::cerr << exit->err;
    return exit->code;
  }
  const zelto::cli::Cli& cli = std::get<zelto::cli::Cli>(parsed);
  if (!cli.command) {
    std::cout << zelto::cli::root_help_text();
    return 0;
  }
  std::cerr << "Error: zelto " << zelto::cli::command_word(*cli.command) << " is not available in this build yet.\n";
  return 1;
}
