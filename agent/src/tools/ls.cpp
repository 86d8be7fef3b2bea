#include "agent/src/tools/file_tool_support.hpp"
#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tools/ls.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "base/src/text/lower_case.hpp"
#include "agent/src/tools/search_arguments.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/tools/tool_text.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

struct ListedEntry {
  std::string name;  // lossy UTF-8
  bool is_folder = false;
};

// The entries in name_less_ignoring_case order, stable: the lower-case form
// of each name is made once, not once per comparison.
std::vector<const ListedEntry*> sorted_by_name(const std::vector<ListedEntry>& entries) {
  std::vector<std::string> keys;
  keys.reserve(entries.size());
  for (const auto& entry : entries) keys.push_back(text::lower_full(entry.name));
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
  std::vector<const ListedEntry*> sorted;
  sorted.reserve(order.size());
  for (std::size_t i : order) sorted.push_back(&entries[i]);
  return sorted;
}

std::string cannot_read(std::string_view error) { return "Cannot read directory: " + std::string(error); }

// Every entry of the folder, in the order the file system gives them.
// The folder as opened is checked against `refused`, so a link switched
// after the path's check lists nothing refused.
Result<std::vector<ListedEntry>> list_folder(const std::filesystem::path& folder, const RefusedPaths& refused,
                                             std::string_view shown, const CancellationToken& cancel) {
  std::unique_ptr<DIR, CloseFolder> listing(::opendir(folder.c_str()));
  if (!listing) return fail(cannot_read(system_error_text(errno)));
  ZELTO_TRY_STATUS(refused.check_opened(::dirfd(listing.get()), shown, FileAccess::read));
  std::vector<ListedEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(cannot_read(system_error_text(errno)));
      return entries;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    bool is_folder = entry->d_type == DT_DIR;
    // A regular file is no folder however it is asked; anything else (a
    // link, an unknown type) is asked with links followed, so a link to a
    // folder counts as one and a broken link does not.
    if (entry->d_type != DT_DIR && entry->d_type != DT_REG) {
      struct stat status {};
      is_folder = ::fstatat(::dirfd(listing.get()), entry->d_name, &status, 0) == 0 && S_ISDIR(status.st_mode);
    }
    entries.push_back({decode_utf8_lossy(name), is_folder});
  }
}

}  // namespace

json::Value LsTool::parameters() const {
  // No "required" list: every argument may be left out.
  return json::Object{
      {"type", "object"},
      {"properties", json::Object{{"path", schema_property("string", "Directory to list (default: current directory)")},
                                  {"limit", schema_property("number", "Maximum number of entries to return (default: 500)")}}},
  };
}

Task<agent::ToolOutput> LsTool::execute(std::string, json::Value arguments, CancellationToken cancel,
                                        agent::OnToolUpdate) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const std::filesystem::path folder = read_search_root(arguments, working_dir_);
  ZELTO_CO_TRY_STATUS(co_await check_refused_path(refused_, folder, std::string(shown_search_root(arguments))));
  const std::uint64_t limit = read_limit(arguments, "limit", kLsDefaultLimit);

  // A step the pool cannot complete fails as the file system would.
  auto look = [folder]() -> Result<bool> {
    struct stat status {};
    if (::stat(folder.c_str(), &status) != 0) return fail("no metadata");
    return S_ISDIR(status.st_mode);
  };
  const Result<bool> is_folder = co_await run_file_work(std::move(look));
  if (!is_folder) co_return fail(path_not_found_text(folder));
  if (!*is_folder) co_return fail("Not a directory: " + folder.string());

  auto read = [folder, cancel, refused = refused_, shown = std::string(shown_search_root(arguments))]() {
    return list_folder(folder, refused_or_none(refused), shown, cancel);
  };
  auto listed = co_await run_file_work(std::move(read));
  if (!listed) {
    if (listed.error().message() == kBackgroundTaskFailed) co_return fail(cannot_read(kBackgroundTaskFailed));
    co_return fail(std::move(listed).error());
  }
  std::vector<ListedEntry>& entries = *listed;
  if (entries.empty()) {
    co_return search_result("(empty directory)", json::Object{{"summary", "Empty directory"}});
  }

  const std::vector<const ListedEntry*> sorted = sorted_by_name(entries);
  const std::size_t shown = static_cast<std::size_t>(std::min<std::uint64_t>(limit, sorted.size()));
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text += sorted[i]->name;
    if (sorted[i]->is_folder) text += '/';
  }
  std::vector<std::string> notices;
  if (entries.size() > limit) {
    notices.push_back(std::to_string(limit) + " entries limit reached. Use limit=" + std::to_string(doubled(limit)) +
                      " for more");
  }
  SearchListing listing = finish_listing(text, std::move(notices));
  co_return search_result(std::move(listing.body),
                          json::Object{{"summary", "Listed " + counted(shown, "entry", "entries")}});
}

}  // namespace zelto::tools
