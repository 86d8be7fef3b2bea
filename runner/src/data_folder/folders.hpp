// Creating the data folder and the folders below it.
#pragma once

#include <filesystem>

#include "base/src/base/result.hpp"

namespace zelto::data_folder {

// Creates `folder` with every missing parent, each new one private to the
// user (0700). Folders that exist are left as they are, their mode
// included; an empty path is the current folder and does nothing. A failure
// is the system's error, unchanged.
Status create_folder_all(const std::filesystem::path& folder);

}  // namespace zelto::data_folder
