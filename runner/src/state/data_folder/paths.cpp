/*
 * Joins the data folder with one name per function by plain path arithmetic, so a returned path
 * does not tell whether anything exists there. The database differs from the rest: its name is not
 * fixed here but asked of choose_database_file_name.
 */
#include "runner/src/state/data_folder/paths.hpp"

#include "runner/src/state/data_folder/database_name.hpp"

namespace zelto::data_folder {

std::filesystem::path catalog_json_path(const std::filesystem::path& home) { return home / "catalog.json"; }
std::filesystem::path marketplace_json_path(const std::filesystem::path& home) { return home / "marketplace.json"; }
std::filesystem::path machine_json_path(const std::filesystem::path& home) { return home / "machine.json"; }
std::filesystem::path identity_json_path(const std::filesystem::path& home) { return home / "identity.json"; }
std::filesystem::path settings_json_path(const std::filesystem::path& home) { return home / "settings.json"; }
std::filesystem::path credentials_json_path(const std::filesystem::path& home) { return home / "credentials.json"; }
std::filesystem::path mcp_json_path(const std::filesystem::path& home) { return home / "mcp.json"; }
std::filesystem::path files_folder_path(const std::filesystem::path& home) { return home / "files"; }
// The name is chosen at each call and not remembered, so two calls agree only while the choice
// stays the same.
std::filesystem::path database_path(const std::filesystem::path& home) { return home / choose_database_file_name(); }

}  // namespace zelto::data_folder
