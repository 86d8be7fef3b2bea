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

#include "base/src/json/scalar_text.hpp"
#include "base/src/json/utf8.hpp"
#include "base/src/text/lower_case.hpp"
#include "agent/src/tools/search_arguments.hpp"
#include "agent/src/files/regular_file.hpp"
#include "agent/src/tools/search_output.hpp"
#include "agent/src/tools/tool_text.hpp"

namespace zelto::tools {
namespace {

struct CloseFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

struct ListedEntry {
  std::string name;  // lossy UTF-8
  bool is_folder = false;
};

// What a listing shows: the first entries in name_less_ignoring_case order
// (stable), and how many the folder has.
struct Listing {
  std::vector<ListedEntry> shown;
  std::uint64_t total = 0;
};

// An entry that may be shown: its sort key (the lower-case form, made once,
// not once per comparison), its place in the reading order (which decides
// ties, as a stable sort would) and the file system's type for it.
struct Candidate {
  std::string key;
  std::uint64_t index = 0;
  std::string name;
  unsigned char type = DT_UNKNOWN;
  std::string raw_name;  // the bytes as read, kept for the type's question only
};

bool before(const Candidate& a, const Candidate& b) { return a.key != b.key ? a.key < b.key : a.index < b.index; }

// Whether the ASCII `name`, lower-cased, sorts before `key` (bytes compared
// unsigned, as std::string compares).
bool ascii_key_before(std::string_view name, std::string_view key) {
  const std::size_t common = std::min(name.size(), key.size());
  for (std::size_t i = 0; i < common; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    const unsigned char x = c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
    const unsigned char y = static_cast<unsigned char>(key[i]);
    if (x != y) return x < y;
  }
  return name.size() < key.size();
}

// The `limit` first entries of a stream, held as a max-heap: a folder of any
// size is listed in memory for `limit` entries, and an entry that sorts
// after the last one kept costs one comparison.
class FirstEntries {
 public:
  explicit FirstEntries(std::uint64_t limit) : limit_(limit) {}

  void offer(std::string_view raw_name, unsigned char type) {
    const std::uint64_t index = seen_++;
    // Most names are ASCII, their own lossy decoding: one that sorts after
    // the last kept is passed over without a copy.
    const bool ascii = json::utf8::find_non_ascii(raw_name.data(), raw_name.data() + raw_name.size()) ==
                       raw_name.data() + raw_name.size();
    if (ascii && heap_.size() == limit_ && !ascii_key_before(raw_name, heap_.front().key)) return;
    std::string name;
    json::append_repaired_utf8(name, raw_name);
    std::string key = text::lower_full(name);
    if (heap_.size() == limit_) {
      if (!(key < heap_.front().key)) return;  // equal keys: the one read first wins
      std::pop_heap(heap_.begin(), heap_.end(), before);
      heap_.pop_back();
    }
    std::string raw;
    if (type != DT_DIR && type != DT_REG) raw = raw_name;
    heap_.push_back({std::move(key), index, std::move(name), type, std::move(raw)});
    std::push_heap(heap_.begin(), heap_.end(), before);
  }

  std::uint64_t seen() const { return seen_; }

  // The kept entries, in order.
  std::vector<Candidate> take_sorted() {
    std::sort_heap(heap_.begin(), heap_.end(), before);
    return std::move(heap_);
  }

 private:
  std::uint64_t limit_;
  std::uint64_t seen_ = 0;
  std::vector<Candidate> heap_;
};

std::string cannot_read(std::string_view error) { return "Cannot read directory: " + std::string(error); }

// The first `limit` entries of the folder in name order, and their count.
// The folder as opened is checked against `refused`, so a link switched
// after the path's check lists nothing refused.
Result<Listing> list_folder(const std::filesystem::path& folder, std::uint64_t limit, const RefusedPaths& refused,
                            std::string_view shown, const CancellationToken& cancel) {
  std::unique_ptr<DIR, CloseFolder> listing(::opendir(folder.c_str()));
  if (!listing) return fail(cannot_read(system_error_text(errno)));
  ZELTO_TRY_STATUS(refused.check_opened(::dirfd(listing.get()), shown, FileAccess::read));
  FirstEntries first(limit);
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(listing.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(cannot_read(system_error_text(errno)));
      break;
    }
    const std::string_view name(entry->d_name);
    if (name == "." || name == "..") continue;
    if (cancel.is_cancelled()) return fail(std::string(kOperationAborted));
    first.offer(name, entry->d_type);
  }
  Listing result{.shown = {}, .total = first.seen()};
  std::vector<Candidate> kept = first.take_sorted();
  result.shown.reserve(kept.size());
  for (Candidate& candidate : kept) {
    bool is_folder = candidate.type == DT_DIR;
    // A regular file is no folder however it is asked; anything else (a
    // link, an unknown type) is asked with links followed, so a link to a
    // folder counts as one and a broken link does not. Only the entries
    // shown are asked.
    if (candidate.type != DT_DIR && candidate.type != DT_REG) {
      struct stat status {};
      is_folder = ::fstatat(::dirfd(listing.get()), candidate.raw_name.c_str(), &status, 0) == 0 &&
                  S_ISDIR(status.st_mode);
    }
    result.shown.push_back({std::move(candidate.name), is_folder});
  }
  return result;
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

  auto read = [folder, limit, cancel, refused = refused_, shown = std::string(shown_search_root(arguments))]() {
    return list_folder(folder, limit, refused_or_none(refused), shown, cancel);
  };
  auto listed = co_await run_file_work(std::move(read));
  if (!listed) {
    if (listed.error().message() == kBackgroundTaskFailed) co_return fail(cannot_read(kBackgroundTaskFailed));
    co_return fail(std::move(listed).error());
  }
  const Listing& entries = *listed;
  if (entries.total == 0) {
    co_return search_result("(empty directory)", json::Object{{"summary", "Empty directory"}});
  }

  const std::size_t shown = entries.shown.size();
  std::string text;
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += '\n';
    text += entries.shown[i].name;
    if (entries.shown[i].is_folder) text += '/';
  }
  std::vector<std::string> notices;
  if (entries.total > limit) {
    notices.push_back(std::to_string(limit) + " entries limit reached. Use limit=" + std::to_string(doubled(limit)) +
                      " for more");
  }
  SearchListing listing = finish_listing(text, std::move(notices));
  co_return search_result(std::move(listing.body),
                          json::Object{{"summary", "Listed " + counted(shown, "entry", "entries")}});
}

}  // namespace zelto::tools
