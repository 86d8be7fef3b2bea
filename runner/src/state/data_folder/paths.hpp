// The names inside the data folder. Each function joins the data folder
// with one name; an empty data folder (the current folder) gives the bare
// name.
#pragma once

#include <filesystem>

namespace zelto::data_folder {

std::filesystem::path catalog_json_path(const std::filesystem::path& home);      // catalog.json
std::filesystem::path marketplace_json_path(const std::filesystem::path& home);  // marketplace.json
std::filesystem::path machine_json_path(const std::filesystem::path& home);      // machine.json
std::filesystem::path identity_json_path(const std::filesystem::path& home);     // identity.json
std::filesystem::path settings_json_path(const std::filesystem::path& home);     // settings.json
std::filesystem::path credentials_json_path(const std::filesystem::path& home);  // credentials.json
std::filesystem::path mcp_json_path(const std::filesystem::path& home);          // mcp.json
std::filesystem::path files_folder_path(const std::filesystem::path& home);      // files
// The database file under the name choose_database_file_name gives now.
std::filesystem::path database_path(const std::filesystem::path& home);

}  // namespace zelto::data_folder
