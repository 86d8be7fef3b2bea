// Failures of the operating system's file calls, as values.
#pragma once

#include "base/src/base/error.hpp"

namespace zelto::data_folder {

// The system's text for an errno value ("No such file or directory"),
// unchanged, so callers decide what context to put around it.
Error system_error(int error_number);

// system_error(errno), read at the call.
Error last_system_error();

}  // namespace zelto::data_folder
