// The zelto program's entry.
#include <csignal>

#include "cli/src/entry/run_cli_main.hpp"

int main(int argc, char** argv) {
  // A closed standard output is then a failed write, reported as an error.
  std::signal(SIGPIPE, SIG_IGN);
  return zelto::cli::run_cli_main(std::vector<std::string>(argv + 1, argv + argc));
}
