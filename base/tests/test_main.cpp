// The main of every test binary: GoogleTest's, plus the `--child NAME` mode
// of base/tests/support/child_test_run.hpp.
#include <csignal>

#include "base/tests/support/child_test_run.hpp"

int main(int argc, char** argv) {
  // As in the program: a write to a pipe whose reader has gone (an MCP
  // server that exited) is a failed write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  return zelto::testing::run_tests_or_child(argc, argv);
}
