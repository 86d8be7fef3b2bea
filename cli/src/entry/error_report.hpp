// The report of a command that failed, as written to standard error.
#pragma once

#include <string>

#include "base/src/base/error.hpp"

namespace zelto::cli {

// "Error: {message}\n", then, with causes, a blank line, "Caused by:" and each
// cause indented by 4 (numbered "    0: " when there are several); a cause
// of several lines continues at its own indent.
std::string error_report_text(const Error& error);

}  // namespace zelto::cli
