// The user's profile folder: where the default data folder and the data
// protection key live, and what "~" in a bot's working folder stands for.
#pragma once

#include <filesystem>
#include <optional>

namespace zelto::data_folder {

// `HOME` when it is set and not empty, else the home folder of the user
// database's entry for this process's user; none when neither gives one.
std::optional<std::filesystem::path> user_profile_folder();

}  // namespace zelto::data_folder
