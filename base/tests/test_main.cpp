// The main of every test binary: GoogleTest's, plus the `--child NAME` mode
// of base/tests/support/child_test_run.hpp.
#include "base/tests/support/child_test_run.hpp"

int main(int argc, char** argv) { return zelto::testing::run_tests_or_child(argc, argv); }
