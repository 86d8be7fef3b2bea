// What tests of the data folder look at in files: their bytes and modes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace zelto::testing {

// The whole file, "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);

// The permission bits (07777) of the file itself, not of a link's target; 0
// when it does not exist.
mode_t file_mode(const std::filesystem::path& path);

}  // namespace zelto::testing
