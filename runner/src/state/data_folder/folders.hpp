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

// The data folder, made ready when the App opens: created as above, then
// checked to be a folder of this user and set to 0700 when it was wider.
// Each failure is one message naming the folder: "{home} is not a folder",
// "{home} belongs to another user", "{home} cannot be made private: {why}",
// "creating {home}: {why}".
Status prepare_data_folder(const std::filesystem::path& home);

}  // namespace zelto::data_folder
