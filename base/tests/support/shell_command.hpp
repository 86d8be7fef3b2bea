// Runs a command line through /bin/sh for a test's outside checks (git, rg,
// fdfind), feeding it `input` on standard input.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::testing {

// Gives what the command wrote to standard output, or fails with its exit
// status and standard error when it did not exit with 0 (or with one of
// `accepted_codes`, such as rg's 1 for "no match").
Result<std::string> run_shell_command(std::string_view command, std::string_view input = {},
                                      std::initializer_list<int> accepted_codes = {});

// `text` quoted for /bin/sh.
std::string shell_quote(std::string_view text);

}  // namespace zelto::testing
