// Runs a Python script as an outside oracle for a test: Debian's
// /usr/bin/python3, so the Debian packages it imports (python3-jsonschema)
// are the ones tools/setup.sh installs.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::testing {

// Runs `script` with the path of a file holding `input` as its one
// argument; gives what it wrote to standard output, or fails with its exit
// status and standard error when it did not exit with 0.
Result<std::string> run_python_oracle(std::string_view script, std::string_view input);

}  // namespace zelto::testing
