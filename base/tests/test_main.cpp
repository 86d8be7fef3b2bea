// The main of every test binary: GoogleTest's, plus the `--child NAME` mode
// of base/tests/support/child_test_run.hpp.
#include <csignal>
#include <cstdlib>

#include "base/tests/support/child_test_run.hpp"

int main(int argc, char** argv) {
  // As in the program: a write to a pipe whose reader has gone (an MCP
  // server that exited) is a failed write, not the end of the process.
  std::signal(SIGPIPE, SIG_IGN);
  // A store a test opens, and a program it starts, stops at a store call
  // made on a runtime worker, so a test fails where the code makes one. A
  // test of the check itself sets the variable its own way.
  ::setenv("ZELTO_STORE_WORKER_CHECK", "abort", 0);
  return zelto::testing::run_tests_or_child(argc, argv);
}
