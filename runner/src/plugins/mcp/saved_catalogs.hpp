// The tool catalogs kept on disk: what each server of a plugin said about
// itself when it last connected, in `plugins/{id}/catalog.json`, so that
// bots and users see a server's tools while it is not connected.
#pragma once

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/records/plugins/manifest.hpp"
#include "runner/src/state/records/plugins/saved_catalog.hpp"

namespace zelto::mcp {

// Whether an id may name a folder: not empty, not "." or "..", and without
// "/", "\" or NUL.
bool is_plain_path_component(std::string_view id);

// `{home}/plugins/{id}`, the plugin's own folder; an error for an id that
// is not one plain path component.
Result<std::filesystem::path> plugin_folder_path(const std::filesystem::path& home, std::string_view id);

// `{home}/plugins/{id}/catalog.json`, with the same check.
Result<std::filesystem::path> build_plugin_catalog_path(const std::filesystem::path& home, std::string_view id);

// None when the file is missing, unreadable or does not parse.
std::optional<plugins::SavedCatalog> read_saved_catalog_file(const std::filesystem::path& path);

// Replaces the file whole (a complete temporary renamed over it).
Status write_saved_catalog(const std::filesystem::path& path, const plugins::SavedCatalog& catalog);

// The catalogs' writer. Saves of one file run one after the other, so two
// servers of a plugin saved at once both keep their entry. Blocking: call it
// from the blocking pool.
class SavedCatalogs {
 public:
  // Records the server's entry when it differs from the saved one; a
  // missing or damaged file counts as empty. A catalog that would pass
  // max_saved_catalog_bytes is refused with why; a failed write is logged
  // ("saving a plugin's tool list"), not returned.
  Status save(const std::filesystem::path& home, std::string_view plugin, std::string_view server,
            const plugins::SavedServer& entry);

 private:
  std::shared_ptr<std::mutex> lock_for(const std::filesystem::path& path);

  std::mutex locks_mutex_;
  std::map<std::filesystem::path, std::shared_ptr<std::mutex>> locks_;
};

// The saved servers the plugin still declares, in name order; empty
// without a readable catalog.
std::vector<std::pair<std::string, plugins::SavedServer>> load_saved_catalog(const std::filesystem::path& home,
                                                                             const plugins::Manifest& manifest);

// None when the plugin has no catalog file; 0 for one that does not parse;
// else the saved tools of its declared servers that its tool hints leave
// visible.
std::optional<std::size_t> saved_tool_count(const std::filesystem::path& home, const plugins::Manifest& manifest);

}  // namespace zelto::mcp
