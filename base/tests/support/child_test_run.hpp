// Running one test of the current test binary in a process of its own, for
// tests that must change process-wide limits, may crash, or stand for a
// program that is killed.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/unique_fd.hpp"

namespace zelto::testing {

// Runs the test named `test_name` ("Suite.Name") of this binary in a new
// process with this environment plus `variables` ("NAME=value", replacing
// a variable of the same name) and gives its wait status.
int run_test_in_child(std::string_view test_name, const std::vector<std::string>& variables);

// The same test started, not waited for: its pid (-1 when it did not start)
// and the reading end of its standard output. The caller reaps it.
struct StartedTest {
  pid_t pid = -1;
  process::UniqueFd output;
};
StartedTest start_test_in_child(std::string_view test_name, const std::vector<std::string>& variables);

}  // namespace zelto::testing
