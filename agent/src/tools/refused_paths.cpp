/*
 * Decides whether a bot's file tool may touch a path or an open descriptor, by comparing places
 * and device and inode pairs with the host's lists. The lists are resolved once, by the first
 * check that needs them, and later checks share that result. A path check works on resolved names
 * before an open; the descriptor checks then ask the kernel where the opened thing lies. Process
 * folders in /proc are refused by both, even when the lists are empty. A search walk uses a
 * snapshot of inode pairs instead, so that it need not resolve each entry.
 */
#include "agent/src/tools/refused_paths.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <system_error>

#include "agent/src/files/directory_walk.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;

// The kernel adds this to the link text of a descriptor whose file has been unlinked.
constexpr std::string_view deleted_suffix = " (deleted)";

bool is_within_any(const fs::path& path, const std::vector<fs::path>& folders) {
  return std::any_of(folders.begin(), folders.end(),
                     [&](const fs::path& folder) { return is_within_folder(path, folder); });
}

// Where the open descriptor lies now, as the kernel names it; none where it
// cannot tell (no /proc).
std::optional<fs::path> opened_path(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(4096, '\0');
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  // readlink does not report a cut, so a text that fills the whole buffer counts as unknown.
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(length));
  // Pipes and sockets have no place; their links read like "pipe:[123]".
  if (target.empty() || target[0] != '/') return std::nullopt;
  // A removed file is still judged by the place it had: "/a/key (deleted)" becomes "/a/key".
  if (target.ends_with(deleted_suffix)) target.resize(target.size() - deleted_suffix.size());
  return fs::path(std::move(target));
}

// The places of one list share their folders (most lie in the home folder,
// three in ~/.config): each folder is opened once for the list, not once
// for each place in it. Where the open cannot be told (no /proc), the path
// is resolved by hand.
class PathResolver {
 public:
  // Climbs from the full path until an open tells where a prefix lies, then appends the names that
  // were missing. If only /home/u/.config exists, /home/u/.config/x/key takes three opens: two
  // find nothing and leave "x/key" in rest, the third gives the folder's real place.
  fs::path resolved(const fs::path& path) {
    std::error_code ignored;
    const fs::path absolute = fs::absolute(path, ignored);
    // The longest part of the path that exists, resolved, then the rest as
    // written.
    fs::path existing = absolute;
    fs::path rest;
    while (!existing.empty()) {
      const auto known = opened_.find(existing.native());
      // Misses and undecided opens are remembered too, so a missing folder shared by several
      // places is tried once.
      const std::optional<Opened> opened = known != opened_.end() ? known->second : open_once(existing);
      if (!opened) break;
      if (opened->at) return rest.empty() ? *opened->at : (*opened->at / rest).lexically_normal();
      // The parent of "/" is "/" itself, so without the second test a root that cannot be opened
      // would keep the loop going forever.
      if (!opened->missing || !existing.has_relative_path()) break;
      rest = rest.empty() ? existing.filename() : existing.filename() / rest;
      existing = existing.parent_path();
    }
    // On an error this gives an empty path; the path as given, only tidied, then stands in for it.
    fs::path canonical = fs::weakly_canonical(absolute, ignored);
    return canonical.empty() ? path.lexically_normal() : canonical;
  }

 private:
  // What one open of a path told: where it lies, or that it is missing
  // (none: the open cannot tell, resolve by hand).
  struct Opened {
    std::optional<fs::path> at;
    bool missing = false;
  };

  std::optional<Opened> open_once(const fs::path& path) {
    std::optional<Opened> opened;
    // O_PATH needs no read permission on the file and neither starts a device nor waits on a FIFO.
    // Links are followed to their end, which is what makes the descriptor's place the resolved
    // path.
    const int fd = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (fd >= 0) {
      std::optional<fs::path> at = opened_path(fd);
      ::close(fd);
      if (at) opened = Opened{std::move(at), false};
    } else if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ELOOP) {
      // A forbidden path or a loop of links counts as missing as well: the caller goes on with the
      // parent and keeps this name as written.
      opened = Opened{std::nullopt, true};
    }
    opened_.emplace(path.native(), opened);
    return opened;
  }

  // Keyed by the path before resolving. It lives only as long as its resolver, so the next list or
  // check sees the file system afresh.
  std::map<std::string, std::optional<Opened>> opened_;
};

std::vector<fs::path> all_resolved(const std::vector<fs::path>& paths) {
  std::vector<fs::path> out;
  out.reserve(paths.size());
  PathResolver resolver;
  for (const fs::path& path : paths) out.push_back(resolver.resolved(path));
  return out;
}

// Links followed while resolving a path by hand, as the kernel allows.
constexpr int max_links_followed = 40;

bool names_a_process(std::string_view name) {
  if (name == "self" || name == "thread-self") return true;
  // The test for an empty name is needed because all_of is true of an empty range.
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Whether the absolute, normal `path` is a process's folder in /proc or
// lies in one.
bool is_process_entry(const fs::path& path) {
  // A path iterates as "/", then its names: "/proc/42/fd" gives "/", "proc", "42", "fd", and the
  // third part decides.
  auto part = path.begin();
  if (part == path.end() || *part != "/") return false;
  if (++part == path.end() || *part != "proc") return false;
  return ++part != path.end() && names_a_process(part->native());
}

bool is_process_file_system(int fd) {
  struct statfs info {};
  return ::fstatfs(fd, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

using Identity = std::pair<dev_t, ino_t>;

// Device and inode name a file whatever path leads to it, so hard links match as well. Paths that
// cannot be stat'ed now are left out, so the result may be shorter than the list and its positions
// do not correspond.
std::vector<Identity> identities_of(const std::vector<fs::path>& paths) {
  std::vector<Identity> out;
  for (const fs::path& path : paths) {
    struct stat info{};
    if (::stat(path.c_str(), &info) == 0) out.emplace_back(info.st_dev, info.st_ino);
  }
  return out;
}

bool contains(const std::vector<Identity>& identities, const struct stat& info) {
  return std::find(identities.begin(), identities.end(), Identity{info.st_dev, info.st_ino}) != identities.end();
}

}  // namespace

// The kernel resolves the path in one open and names what it reached:
// resolving it component by component costs a readlink and a stat for
// each, and every turn resolves some twenty paths.
fs::path resolved_path(const fs::path& path) { return PathResolver().resolved(path); }

// Whole components are compared, so /a/bc is not inside /a/b. Nothing is resolved here: both paths
// should already be. An empty folder has no components and so holds every path, which is why
// refusal_at tests runner_folder for empty first.
bool is_within_folder(const fs::path& path, const fs::path& folder) {
  auto at = path.begin();
  for (auto part = folder.begin(); part != folder.end(); ++part, ++at) {
    if (part->empty() && std::next(part) == folder.end()) break;  // a trailing slash
    if (at == path.end() || *at != *part) return false;
  }
  return true;
}

bool leads_into_process_files(const fs::path& path) {
  std::error_code ignored;
  const fs::path absolute = fs::absolute(path, ignored).lexically_normal();
  if (absolute.empty()) return false;
  // Each link is followed where it stands, so that a path which passes
  // through a process's folder (its root, cwd or fd links) on the way
  // elsewhere counts too.
  std::vector<fs::path> pending(absolute.begin(), absolute.end());
  // A stack with the next component at its back, so that a link's target can be put before what
  // remains.
  std::reverse(pending.begin(), pending.end());
  fs::path at = "/";
  int links = 0;
  while (!pending.empty()) {
    const fs::path part = std::move(pending.back());
    pending.pop_back();
    if (part.empty() || part == "/" || part == ".") continue;
    if (part == "..") {
      // The given path was normalized, so ".." comes only from a link's target. The links in `at`
      // are already followed, so its parent by name is its real parent.
      at = at.parent_path();
      continue;
    }
    const fs::path next = at / part;
    // Asked before the lstat because /proc/self is itself a link. With /tmp/x ->
    // /proc/self/root/etc, the path /tmp/x/hosts is caught at /proc/self, although it would end in
    // /etc.
    if (is_process_entry(next)) return true;
    struct stat info {};
    // A missing name is passed like a plain folder, so a path yet to be made is still followed to
    // its end.
    if (::lstat(next.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      at = next;
      continue;
    }
    // A circle such as a -> b -> a ends here at the 41st link; the kernel answers such a path with
    // ELOOP.
    if (++links > max_links_followed) return false;
    std::error_code error;
    const fs::path target = fs::read_symlink(next, error);
    if (error) return false;
    // A relative target goes on from `at`, the folder that holds the link.
    if (target.is_absolute()) at = "/";
    std::vector<fs::path> parts(target.begin(), target.end());
    // Pushed last part first: a target "a/b" with "c" still pending is then taken as a, b, c.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) pending.push_back(*it);
  }
  return is_process_entry(at);
}

bool is_opened_process_file(int fd) {
  if (!is_process_file_system(fd)) return false;
  // procfs mounted elsewhere than /proc shows the same processes: all of
  // it is refused, as is what cannot be told.
  const std::optional<fs::path> at = opened_path(fd);
  if (!at || !is_within_folder(*at, "/proc")) return true;
  // Under the usual mount, files about the whole system such as /proc/meminfo pass; only the
  // process folders count.
  return is_process_entry(at->lexically_normal());
}

std::string refused_path_text(std::string_view path) {
  return std::string(path) + " holds this Runner's secrets; bots cannot open it.";
}

std::string credential_place_text(std::string_view path) {
  return std::string(path) + " holds the user's login credentials; bots cannot open it.";
}

std::string runner_folder_write_text(std::string_view path) {
  return std::string(path) +
         " is in this Runner's data folder, which bots cannot change. Use `zelto mcp \u2026` or the app to change "
         "the Runner's settings.";
}

RefusedPaths::RefusedPaths(std::vector<fs::path> files, RefusedPlaces places)
    : given_{std::move(files), std::move(places)} {}

// Threads that ask during the first resolving wait for it. The result is not changed afterwards,
// so the returned reference can be read without a lock for as long as this object lives.
const RefusedPaths::Places& RefusedPaths::resolved() const {
  std::call_once(resolving_, [this] {
    // Built aside and moved in at the end: if resolving throws, resolved_ is untouched and the
    // next call tries again.
    Places places{all_resolved(given_.files), given_.kept};
    RefusedPlaces& kept = places.kept;
    kept.credential_places = all_resolved(kept.credential_places);
    // An empty folder stays empty, as refusal_at takes that to mean that no writes are limited.
    if (!kept.runner_folder.empty()) kept.runner_folder = resolved_path(kept.runner_folder);
    kept.writable_in_runner_folder = all_resolved(kept.writable_in_runner_folder);
    kept.scrubbed_places = all_resolved(kept.scrubbed_places);
    kept.own_folders = all_resolved(kept.own_folders);
    resolved_ = std::move(places);
  });
  return resolved_;
}

std::string outside_write_text(std::string_view path) {
  return std::string(path) + " now leads outside the bot's folders, where this call was not allowed to write.";
}

void OutsideWriteLeave::allow(std::string call_id, fs::path target) {
  std::lock_guard lock(mutex_);
  allowed_.emplace_back(std::move(call_id), std::move(target));
}

// Both parts must be equal, and the target is not resolved here: leave for /data does not cover
// /data/x. A leave is not used up, so the same call may ask again.
bool OutsideWriteLeave::allows(std::string_view call_id, const fs::path& target) const {
  std::lock_guard lock(mutex_);
  return std::any_of(allowed_.begin(), allowed_.end(),
                     [&](const auto& entry) { return entry.first == call_id && entry.second == target; });
}

// Judged by where the open folder lies now, not by the path shown. With own folder /home/b, a
// descriptor on /home/b/notes and the name "a.txt" pass; if the descriptor turns out to be on
// /srv, the host is asked about /srv/a.txt for this call.
Status RefusedPaths::check_write_place(int folder_fd, std::string_view name, std::string_view call_id,
                                       std::string_view shown) const {
  const Places& places = resolved();
  // No own folders means no limit of this kind, not that every place is outside.
  if (places.kept.own_folders.empty()) return ok_status();
  const std::optional<fs::path> folder = opened_path(folder_fd);
  if (!folder) return fail(outside_write_text(shown));
  const fs::path target = *folder / fs::path(name);
  if (is_within_any(target, places.kept.own_folders)) return ok_status();
  // An unset callback counts as a no; calling it empty would throw.
  if (places.kept.outside_write_allowed && places.kept.outside_write_allowed(call_id, target)) return ok_status();
  return fail(outside_write_text(shown));
}

// None means that the content goes in as it is. An empty string is a real result: the scrub left
// nothing.
std::optional<std::string> RefusedPaths::scrubbed(int folder_fd, std::string_view name,
                                                  std::string_view content) const {
  const Places& places = resolved();
  if (!places.kept.scrub || places.kept.scrubbed_places.empty()) return std::nullopt;
  const std::optional<fs::path> at = opened_path(folder_fd);
  // A folder whose place cannot be told is scrubbed all the same.
  if (at && !is_within_any(*at / fs::path(name), places.kept.scrubbed_places)) return std::nullopt;
  return places.kept.scrub(content);
}

// `path` must be resolved already, since it is compared by name with resolved lists. The order
// picks the text: a secret file inside a credential place is reported as a secret.
std::optional<std::string> RefusedPaths::refusal_at(const fs::path& path, std::string_view shown,
                                                    FileAccess access) const {
  const Places& places = resolved();
  if (std::find(places.files.begin(), places.files.end(), path) != places.files.end()) {
    return refused_path_text(shown);
  }
  if (is_within_any(path, places.kept.credential_places)) return credential_place_text(shown);
  // With runner folder /r and writable folder /r/w, a write to /r/w/a passes and one to /r/b is
  // refused; reads of both pass.
  if (access == FileAccess::write && !places.kept.runner_folder.empty() &&
      is_within_folder(path, places.kept.runner_folder) && !is_within_any(path, places.kept.writable_in_runner_folder))
    return runner_folder_write_text(shown);
  return std::nullopt;
}

RefusedPaths::Identities RefusedPaths::identities() const {
  Identities identities;
  // A plain pointer, so this RefusedPaths must outlive the Identities made from it.
  identities.owner_ = this;
  const Places& places = resolved();
  identities.files_ = identities_of(places.files);
  identities.places_ = identities_of(places.kept.credential_places);
  struct stat proc {};
  // Without /proc the device keeps its initial -1, which stands for none.
  if (::stat("/proc", &proc) == 0) identities.process_files_device_ = proc.st_dev;
  return identities;
}

bool RefusedPaths::Identities::holds(const fs::path& path) const { return holds(path.c_str()); }

bool RefusedPaths::Identities::holds(const char* path) const {
  if (files_.empty()) return false;
  struct stat info{};
  // stat follows links, so a link to a secret file is held like the file itself.
  if (::stat(path, &info) != 0) return false;
  return contains(files_, info);
}

bool RefusedPaths::Identities::holds_opened(int fd) const {
  struct stat info{};
  if (::fstat(fd, &info) != 0) return true;  // what cannot be told is not shown
  return holds_opened(fd, info);
}

// The tests run from cheap to dear: `info` is compared without a system call, the device test
// keeps ordinary files from the procfs questions, and only then is the descriptor's place read.
bool RefusedPaths::Identities::holds_opened(int fd, const struct stat& info) const {
  if (contains(files_, info)) return true;
  if (info.st_dev == process_files_device_ && is_opened_process_file(fd)) return true;
  if (owner_ == nullptr || owner_->empty()) return false;
  const Places& places = owner_->resolved();
  if (places.files.empty() && places.kept.credential_places.empty()) return false;
  // The place finds what the inodes cannot: a file inside a credential folder, of which only the
  // folder's own inode is listed, or one made at a listed path after the snapshot.
  const std::optional<fs::path> at = opened_path(fd);
  if (!at) return false;
  return std::find(places.files.begin(), places.files.end(), *at) != places.files.end() ||
         is_within_any(*at, places.kept.credential_places);
}

bool RefusedPaths::Identities::is_credential_place(const fs::path& path) const {
  return is_credential_place(path.c_str());
}

bool RefusedPaths::Identities::is_credential_place(const char* path) const {
  if (places_.empty()) return false;
  struct stat info{};
  // A link that points to a credential place is not one itself. Only the place matches here, not
  // what lies inside it; WalkScreen hides the contents by their relative path.
  if (::lstat(path, &info) != 0) return false;
  return contains(places_, info);
}

bool RefusedPaths::refuses(const fs::path& path) const {
  const Places& places = resolved();
  if (places.files.empty()) return false;
  const fs::path target = resolved_path(path);
  // The name finds a listed file that does not exist yet; the inode test below finds a hard link
  // under another name.
  if (std::find(places.files.begin(), places.files.end(), target) != places.files.end()) return true;
  return identities().holds(path);
}

Status RefusedPaths::check(const fs::path& path, std::string_view shown, FileAccess access) const {
  // Comes before the empty() shortcut so that process files are refused even when the host lists
  // nothing.
  if (leads_into_process_files(path)) return fail(refused_path_text(shown));
  if (empty()) return ok_status();
  if (auto refusal = refusal_at(resolved_path(path), shown, access)) return fail(std::move(*refusal));
  if (identities().holds(path)) return fail(refused_path_text(shown));
  return ok_status();
}

Status RefusedPaths::check_opened(int fd, std::string_view shown, FileAccess access) const {
  if (is_opened_process_file(fd)) return fail(refused_path_text(shown));
  if (empty()) return ok_status();
  const Places& places = resolved();
  struct stat info{};
  if (::fstat(fd, &info) != 0) return fail(refused_path_text(shown));
  // The inodes are read anew on each call, so a listed file replaced since the lists were resolved
  // is known by its present inode.
  if (contains(identities_of(places.files), info)) return fail(refused_path_text(shown));
  if (const std::optional<fs::path> at = opened_path(fd)) {
    if (auto refusal = refusal_at(*at, shown, access)) return fail(std::move(*refusal));
  }
  return ok_status();
}

// The open folder must itself allow writes, then the name in it is judged by place, then an entry
// already there by inode. Making "w" in a runner folder /r is thus refused at the first step even
// if /r/w is writable. The limit to own folders is left to check_write_place.
Status RefusedPaths::check_new_entry(int folder_fd, std::string_view name, std::string_view shown) const {
  if (empty()) return ok_status();
  const Places& places = resolved();
  ZELTO_TRY_STATUS(check_opened(folder_fd, shown, FileAccess::write));
  if (const std::optional<fs::path> at = opened_path(folder_fd)) {
    if (auto refusal = refusal_at(*at / fs::path(name), shown, FileAccess::write)) return fail(std::move(*refusal));
  }
  struct stat info{};
  const std::string entry(name);
  // Looks at the entry itself, not at where a link of that name points. A name not yet taken fails
  // the call and passes.
  if (::fstatat(folder_fd, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      contains(identities_of(places.files), info))
    return fail(refused_path_text(shown));
  return ok_status();
}

namespace {

// Confirms what a name only suggests: an ordinary folder may be called "2024".
bool is_process_folder(const char* path) {
  struct statfs info {};
  return ::statfs(path, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

}  // namespace

// Remembers one hidden folder and hides what follows below it without a stat; the first entry
// outside it clears the memory. The contents must therefore follow their folder without a break.
bool WalkScreen::hides(const WalkEntry& entry) {
  if (!hidden_folder_.empty()) {
    // The slash keeps siblings apart: with ".ssh" hidden, ".ssh/id" is hidden too, but ".ssh-old"
    // is judged on its own.
    if (entry.relative.size() > hidden_folder_.size() && entry.relative.starts_with(hidden_folder_) &&
        entry.relative[hidden_folder_.size()] == '/')
      return true;
    hidden_folder_.clear();
  }
  if (entry.depth == 0) return false;
  path_.assign(entry.path);  // no path object per entry: its parse costs more than the stats
  const char* path = path_.c_str();
  if (entry.kind == EntryKind::folder && names_a_process(entry.name) && is_process_folder(path)) {
    hidden_folder_ = std::string(entry.relative);
    return true;
  }
  if (entry.kind == EntryKind::folder && identities_.is_credential_place(path)) {
    hidden_folder_ = std::string(entry.relative);
    return true;
  }
  // A credential place may be a single file, hence the second test.
  return entry.kind == EntryKind::file && (identities_.holds(path) || identities_.is_credential_place(path));
}

const RefusedPaths& refused_or_none(const SharedRefusedPaths& refused) {
  // Static, so that the reference outlives the call. In the other case it is good only while some
  // shared pointer keeps the list alive.
  static const RefusedPaths none;
  return refused ? *refused : none;
}

}  // namespace zelto::tools
