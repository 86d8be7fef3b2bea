// What the file tools never open for a bot, whatever path leads there. The
// host names it (the Runner: its data folder's secret files, the user's
// credential places, its own folder for writes); the tools know nothing of
// what the places are.
//
// A path is checked before the tool touches it, and what the tool then
// opened is checked again by its descriptor (device and inode, and where
// the descriptor really lies), so a link switched between the two checks
// cannot lead a tool to a refused file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto::tools {

struct WalkEntry;

// "{path} holds this Runner's secrets; bots cannot open it."
std::string refused_path_text(std::string_view path);
// "{path} holds the user's login credentials; bots cannot open it."
std::string credential_place_text(std::string_view path);
// "{path} is in this Runner's data folder, which bots cannot change. Use
// `zelto mcp …` or the app to change the Runner's settings."
std::string runner_folder_write_text(std::string_view path);

enum class FileAccess { read, write };

// Whether `path`, or a link on the way, leads into a process's folder of
// /proc (/proc/self, /proc/thread-self, /proc/{pid}): its environment,
// memory, descriptors, root and working folder are the Runner's own or
// another program's, so the file tools refuse them whatever the host lists.
bool leads_into_process_files(const std::filesystem::path& path);
// The same for what `fd` is as it is open now (procfs mounted elsewhere
// counts whole).
bool is_opened_process_file(int fd);

// `path` made absolute with its links resolved as far as it exists.
std::filesystem::path resolved_path(const std::filesystem::path& path);
// Whether `path` is `folder` or inside it, component by component.
bool is_within_folder(const std::filesystem::path& path, const std::filesystem::path& folder);

// The places kept from bots beside the secret files.
struct RefusedPlaces {
  // Folders (or files) neither read nor written: the user's credentials.
  std::vector<std::filesystem::path> credential_places;
  // A folder that may be read but not written (empty: none)…
  std::filesystem::path runner_folder;
  // …except inside these folders of it.
  std::vector<std::filesystem::path> writable_in_runner_folder;
  // Files whose new text passes `scrub` before it is written (a folder
  // covers what is inside it): what the host keeps and shows again, such as
  // a bot's memory.
  std::vector<std::filesystem::path> scrubbed_places;
  std::function<std::string(std::string_view)> scrub;
  // The bot's own folders. When set, a write whose target, as opened, lies
  // outside them needs `outside_write_allowed` to say yes for that call and
  // that very target: the host decided on the path it saw, and a link
  // switched since then leads nowhere else.
  std::vector<std::filesystem::path> own_folders;
  std::function<bool(std::string_view call_id, const std::filesystem::path& target)> outside_write_allowed;
};

// "{path} now leads outside the bot's folders, where this call was not
// allowed to write."
std::string outside_write_text(std::string_view path);

// The writes outside its folders the host allowed a bot, each for one call
// and one resolved target. Safe from any thread.
class OutsideWriteLeave {
 public:
  void allow(std::string call_id, std::filesystem::path target);
  bool allows(std::string_view call_id, const std::filesystem::path& target) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::filesystem::path>> allowed_;
};

class RefusedPaths {
 public:
  RefusedPaths() = default;
  // Each path is resolved as far as it exists when a check first needs the
  // list, so a link to its folder in the list itself still matches, and a
  // turn whose bot opens no file resolves none of them.
  explicit RefusedPaths(std::vector<std::filesystem::path> files, RefusedPlaces places = {});

  bool empty() const {
    return given_.files.empty() && given_.kept.credential_places.empty() && given_.kept.runner_folder.empty();
  }

  // Whether `path` leads to one of the secret files: equal after resolving
  // links, or the same file (a hard link) when it exists.
  bool refuses(const std::filesystem::path& path) const;
  // The refusal of `path` (shown as `shown`) for `access`, by its resolved
  // path: a secret file, a credential place, or a write in the Runner's
  // folder.
  Status check(const std::filesystem::path& path, std::string_view shown, FileAccess access = FileAccess::read) const;
  // The same for what `fd` is (a file or a folder) as it is open now.
  Status check_opened(int fd, std::string_view shown, FileAccess access) const;
  // The same for a name about to be made in the open folder `folder_fd`.
  Status check_new_entry(int folder_fd, std::string_view name, std::string_view shown) const;

  // `content` scrubbed when the name `name` in the open folder `folder_fd`
  // is in a scrubbed place; none when it is not.
  std::optional<std::string> scrubbed(int folder_fd, std::string_view name, std::string_view content) const;

  // Whether the call `call_id` may write the name `name` in the open folder
  // `folder_fd`: inside the own folders, or allowed for the call.
  Status check_write_place(int folder_fd, std::string_view name, std::string_view call_id,
                           std::string_view shown) const;

  // The places as they are now, for a walk that asks of many entries: one
  // stat per entry, no resolving.
  class Identities {
   public:
    // A secret file, by the path's stat.
    bool holds(const std::filesystem::path& path) const;
    bool holds(const char* path) const;
    // A secret file, a file in a credential place or a process's file in
    // /proc, by what `fd` is.
    bool holds_opened(int fd) const;
    // The same, with `status` the fstat of `fd` just made.
    bool holds_opened(int fd, const struct stat& status) const;
    // A credential place, by the path's own stat (links not followed).
    bool is_credential_place(const std::filesystem::path& path) const;
    bool is_credential_place(const char* path) const;

   private:
    friend class RefusedPaths;
    const RefusedPaths* owner_ = nullptr;
    std::vector<std::pair<dev_t, ino_t>> files_;
    std::vector<std::pair<dev_t, ino_t>> places_;
    // /proc's device: only a file there can be a process's.
    dev_t process_files_device_ = static_cast<dev_t>(-1);
  };
  Identities identities() const;

 private:
  std::optional<std::string> refusal_at(const std::filesystem::path& resolved, std::string_view shown,
                                        FileAccess access) const;

  struct Places {
    std::vector<std::filesystem::path> files;
    RefusedPlaces kept;
  };
  // The places with every path resolved, made once from given_ by the first
  // check on whichever thread asks; given_ never changes after construction.
  const Places& resolved() const;

  Places given_;
  mutable std::once_flag resolving_;
  mutable Places resolved_;
};

// Hides from a search walk the secret files and everything in a credential
// place. Entries must come in walk order (a folder before its contents).
class WalkScreen {
 public:
  explicit WalkScreen(RefusedPaths::Identities identities) : identities_(std::move(identities)) {}
  bool hides(const WalkEntry& entry);
  const RefusedPaths::Identities& identities() const { return identities_; }

 private:
  RefusedPaths::Identities identities_;
  std::string hidden_folder_;  // relative path of the credential place being passed over
  std::string path_;  // the entry's path, with its terminating zero
};

// The tools' shared, unchanging list; null refuses nothing.
using SharedRefusedPaths = std::shared_ptr<const RefusedPaths>;

// The list behind `refused`, or an empty one.
const RefusedPaths& refused_or_none(const SharedRefusedPaths& refused);

}  // namespace zelto::tools
