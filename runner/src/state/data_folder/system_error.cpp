/*
 * Turns errno values into errors that carry the generic category's text.
 */
#include "runner/src/state/data_folder/system_error.hpp"

#include <cerrno>
#include <system_error>

namespace zelto::data_folder {

Error system_error(int error_number) { return Error(std::generic_category().message(error_number)); }

// Call it directly after the failing call, since any later one may overwrite errno.
Error last_system_error() { return system_error(errno); }

}  // namespace zelto::data_folder
