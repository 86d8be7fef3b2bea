#include "base/src/process/read_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/src/process/call_errors.hpp"
#include "base/src/process/confinement_paths.hpp"

namespace zelto::process {
namespace {

// The fields of the ruleset this code asks for (scopes came with ABI 6).
struct LandlockRuleset {
  std::uint64_t handled_access_fs = 0;
  std::uint64_t handled_access_net = 0;
  std::uint64_t scoped = 0;
};
constexpr std::uint64_t kScopeAbstractUnixSocket = 1u << 0;
constexpr std::uint64_t kScopeSignal = 1u << 1;
constexpr long kFirstAbiWithScopes = 6;

struct ClosesFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

struct Walk {
  int ruleset;
  const std::vector<std::string>& late;
  std::vector<ListedFolder>& listed;
  std::size_t budget = max_entries_around_late_places;
};

// Lets the domain read files at and below the entry `name` of the open
// folder `parent` (a link is passed over: what it leads to is reached by
// its own path).
int allow_reading_beneath(int ruleset, const UniqueFd& fd) {
  landlock_path_beneath_attr rule{};
  rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
  rule.parent_fd = fd.get();
  return error_unless(::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0);
}

int allow_reading(Walk& walk, int parent, const char* name, unsigned char type) {
  if (walk.budget == 0) return 0;
  --walk.budget;
  UniqueFd fd(::openat(parent, name, O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT ? 0 : errno;
  if (type == DT_UNKNOWN) {
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return errno;
    if (S_ISLNK(status.st_mode)) return 0;
  }
  return allow_reading_beneath(walk.ruleset, fd);
}

// Lets the domain read every file in and below the open folder `fd` at
// `folder` but the late places: what exists now is allowed entry by entry
// down the way to each, so whatever appears there later is not.
int allow_reading_all_but(Walk& walk, UniqueFd fd, const std::string& folder) {
  if (!fd) return 0;  // what cannot be opened stays unreadable
  ListedFolder seen{folder};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return errno;
  seen.device = status.st_dev;
  seen.inode = status.st_ino;
  seen.modified = status.st_mtim;
  seen.changed = status.st_ctim;
  std::unique_ptr<DIR, ClosesFolder> listing(::fdopendir(fd.get()));
  if (!listing) return 0;  // what cannot be listed stays unreadable
  const int opened = fd.release();
  walk.listed.push_back(std::move(seen));
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || entry->d_type == DT_LNK) continue;
    std::string path = child_of(folder, name);
    const LateRelation relation = relation_to(path, walk.late);
    if (relation == LateRelation::late) continue;
    int error = 0;
    if (relation == LateRelation::on_the_way) {
      UniqueFd below(::openat(opened, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      error = allow_reading_all_but(walk, std::move(below), path);
    } else {
      error = allow_reading(walk, opened, entry->d_name, entry->d_type);
    }
    if (error != 0) return error;
  }
  return 0;
}

bool same_time(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

}  // namespace

int landlock_scopes_missing() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) return errno;
  return abi < kFirstAbiWithScopes ? ENOTSUP : 0;
}

int build_read_rules(ReadRules& rules) {
  LandlockRuleset ruleset;
  ruleset.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  if (!rules.late.empty()) ruleset.handled_access_fs = LANDLOCK_ACCESS_FS_READ_FILE;
  rules.ruleset = UniqueFd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
  if (!rules.ruleset) return errno;
  rules.listed.clear();
  if (rules.late.empty()) return 0;
  for (const std::string& folder : rules.shown_folders) {
    UniqueFd fd(::open(folder.c_str(), O_PATH | O_CLOEXEC));
    if (!fd) continue;  // gone: nothing there to read
    if (int error = allow_reading_beneath(rules.ruleset.get(), fd)) return error;
  }
  Walk walk{rules.ruleset.get(), rules.late, rules.listed};
  return allow_reading_all_but(walk, UniqueFd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC)), "/");
}

bool still_as_listed(const ReadRules& rules) {
  for (const ListedFolder& folder : rules.listed) {
    struct stat status {};
    if (::stat(folder.path.c_str(), &status) != 0 || status.st_dev != folder.device ||
        status.st_ino != folder.inode || !same_time(status.st_mtim, folder.modified) ||
        !same_time(status.st_ctim, folder.changed))
      return false;
  }
  return true;
}

}  // namespace zelto::process
