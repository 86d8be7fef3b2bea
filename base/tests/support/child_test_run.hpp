// Running one test of the current test binary in a process of its own, for
// tests that must change process-wide limits or may crash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::testing {

// Runs the test named `test_name` ("Suite.Name") of this binary in a new
// process with this environment plus `variables` ("NAME=value", replacing
// a variable of the same name) and gives its wait status.
int run_test_in_child(std::string_view test_name, const std::vector<std::string>& variables);

}  // namespace zelto::testing
