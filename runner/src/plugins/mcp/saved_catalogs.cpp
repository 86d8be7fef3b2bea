/*
 * Keeps each plugin's tool catalog in one JSON file and reads it back filtered by the plugin's
 * manifest. Each path is built from a plugin id that must first pass as a single path component.
 * Saving is a read, change and write of the whole file under a lock for that path, whereas the
 * loading functions take no lock and rely on the file being replaced atomically.
 */
#include "runner/src/plugins/mcp/saved_catalogs.hpp"

#include <system_error>

#include "base/src/base/log.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/installed/tool_rules.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::mcp {

// The explicit length 3 keeps the NUL in the searched set; without it the literal would end there
// and an id holding a NUL would pass.
bool is_plain_path_component(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

Result<std::filesystem::path> plugin_folder_path(const std::filesystem::path& home, std::string_view id) {
  if (!is_plain_path_component(id)) {
    std::string text = "\"";
    text.append(id);
    text.append("\" cannot name a plugin's folder");
    return fail(std::move(text));
  }
  return installed::plugins_folder_path(home) / std::string(id);
}

Result<std::filesystem::path> build_plugin_catalog_path(const std::filesystem::path& home, std::string_view id) {
  auto folder = plugin_folder_path(home, id);
  if (!folder) return std::move(folder).error();
  return *folder / "catalog.json";
}

std::optional<plugins::SavedCatalog> read_saved_catalog_file(const std::filesystem::path& path) {
  auto bytes = data_folder::read_file_bytes(path);
  if (!bytes) return std::nullopt;
  auto catalog = plugins::read_saved_catalog(*bytes);
  if (!catalog) return std::nullopt;
  return std::move(*catalog);
}

Status write_saved_catalog(const std::filesystem::path& path, const plugins::SavedCatalog& catalog) {
  return data_folder::write_file_atomically(path, plugins::serialize_saved_catalog(catalog));
}

// One mutex for each path, created on first use and kept as long as this object lives. The map's
// own lock is held only for the lookup, so saves of different files don't wait for each other.
std::shared_ptr<std::mutex> SavedCatalogs::lock_for(const std::filesystem::path& path) {
  std::lock_guard lock(locks_mutex_);
  std::shared_ptr<std::mutex>& entry = locks_[path];
  if (!entry) entry = std::make_shared<std::mutex>();
  return entry;
}

// Only an oversized catalog comes back as a failure; an unusable id or a failed write is logged
// and answered with ok, so ok doesn't prove that the entry is on disk.
Status SavedCatalogs::save(const std::filesystem::path& home, std::string_view plugin, std::string_view server,
                           const plugins::SavedServer& entry) {
  auto path = build_plugin_catalog_path(home, plugin);
  if (!path) {
    log::warn(kMcpLogTarget, "saving a plugin's tool list", {{"error", path.error().message()}, {"plugin", plugin}});
    return ok_status();
  }
  const std::shared_ptr<std::mutex> file_lock = lock_for(*path);
  // Held from the read to the write: otherwise two servers saving at once could both read the old
  // file, and the later write would drop the other's entry.
  std::lock_guard lock(*file_lock);
  plugins::SavedCatalog catalog = read_saved_catalog_file(*path).value_or(plugins::SavedCatalog{});
  auto found = catalog.servers.find(std::string(server));
  // An unchanged entry needs no write.
  if (found != catalog.servers.end() && found->second == entry) return ok_status();
  catalog.servers[std::string(server)] = entry;
  const std::string text = plugins::serialize_saved_catalog(catalog);
  if (text.size() > plugins::max_saved_catalog_bytes) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    // The size is rounded up, so one byte over 5 MiB reads as 6 MiB and never as a size within the
    // limit.
    return fail("its tool list takes " + std::to_string((text.size() + kMiB - 1) / kMiB) + " MiB, over the " +
                std::to_string(plugins::max_saved_catalog_bytes / kMiB) + " MiB that Zelto keeps for a plugin");
  }
  if (Status written = data_folder::write_file_atomically(*path, text); !written)
    log::warn(kMcpLogTarget, "saving a plugin's tool list", {{"error", written.error().message()}, {"plugin", plugin}});
  return ok_status();
}

std::vector<std::pair<std::string, plugins::SavedServer>> load_saved_catalog(const std::filesystem::path& home,
                                                                             const plugins::Manifest& manifest) {
  std::vector<std::pair<std::string, plugins::SavedServer>> kept;
  auto path = build_plugin_catalog_path(home, manifest.id);
  if (!path) return kept;
  std::optional<plugins::SavedCatalog> catalog = read_saved_catalog_file(*path);
  if (!catalog) return kept;
  // Entries of servers that the manifest no longer declares stay in the file and are only skipped
  // here.
  for (auto& [name, entry] : catalog->servers)
    if (manifest.servers.contains(name)) kept.emplace_back(name, std::move(entry));
  return kept;
}

std::optional<std::size_t> saved_tool_count(const std::filesystem::path& home, const plugins::Manifest& manifest) {
  auto path = build_plugin_catalog_path(home, manifest.id);
  std::error_code error;
  // Checked apart from loading, because load_saved_catalog answers an empty list both for a
  // missing file and for a damaged one.
  if (!path || !std::filesystem::is_regular_file(*path, error)) return std::nullopt;
  std::size_t count = 0;
  for (const auto& [name, entry] : load_saved_catalog(home, manifest))
    count += installed::filter_tools_by_hints(manifest.tools, entry.tools).size();
  return count;
}

}  // namespace zelto::mcp
