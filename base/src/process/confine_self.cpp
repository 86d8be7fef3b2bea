#include "base/src/process/confine_self.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/call_errors.hpp"
#include "base/src/process/call_filter.hpp"
#include "base/src/process/confined_mounts.hpp"
#include "base/src/process/confinement_paths.hpp"
#include "base/src/process/own_namespaces.hpp"
#include "base/src/process/unique_fd.hpp"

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

// Why this kernel's Landlock cannot scope a domain, 0 when it can.
int landlock_scopes_missing() {
  const long abi = ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
  if (abi < 0) return errno;
  return abi < kFirstAbiWithScopes ? ENOTSUP : 0;
}

// Lets the domain read files at and below `path` (a link is passed over:
// what it leads to is reached by its own path).
int allow_reading(int ruleset, const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return errno == ENOENT || errno == ELOOP ? 0 : errno;
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return errno;
  if (S_ISLNK(status.st_mode)) return 0;
  landlock_path_beneath_attr rule{};
  rule.allowed_access = LANDLOCK_ACCESS_FS_READ_FILE;
  rule.parent_fd = fd.get();
  return error_unless(::syscall(SYS_landlock_add_rule, ruleset, LANDLOCK_RULE_PATH_BENEATH, &rule, 0) == 0);
}

struct ClosesFolder {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// Lets the domain read every file in and below `folder` but the `missing`
// places: what exists now is allowed entry by entry down the way to each,
// so whatever appears there later is not.
int allow_reading_all_but(int ruleset, const std::string& folder, const std::vector<std::string>& missing,
                          std::size_t& budget) {
  bool on_the_way = false;
  for (const std::string& place : missing) {
    if (place == folder) return 0;
    on_the_way = on_the_way || lies_below(place, folder);
  }
  if (!on_the_way) {
    if (budget == 0) return 0;
    --budget;
    return allow_reading(ruleset, folder);
  }
  std::unique_ptr<DIR, ClosesFolder> listing(::opendir(folder.c_str()));
  if (!listing) return 0;  // what cannot be listed stays unreadable
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == ".." || entry->d_type == DT_LNK) continue;
    if (int error = allow_reading_all_but(ruleset, child_of(folder, name), missing, budget)) return error;
  }
  return 0;
}

// A Landlock domain of its own: no process outside it can be traced (nor its
// /proc entries read), signalled or reached through an abstract socket; and
// with `missing` places, none of them can be read should it appear.
int enter_landlock_domain(const std::vector<std::string>& missing) {
  LandlockRuleset ruleset;
  ruleset.scoped = kScopeAbstractUnixSocket | kScopeSignal;
  if (!missing.empty()) ruleset.handled_access_fs = LANDLOCK_ACCESS_FS_READ_FILE;
  UniqueFd fd(static_cast<int>(::syscall(SYS_landlock_create_ruleset, &ruleset, sizeof ruleset, 0)));
  if (!fd) return errno;
  if (!missing.empty()) {
    std::size_t budget = max_entries_around_late_places;
    if (int error = allow_reading_all_but(fd.get(), "/", missing, budget)) return error;
  }
  return error_unless(::syscall(SYS_landlock_restrict_self, fd.get(), 0) == 0);
}

int install_call_filter(bool allow_local_sockets) {
  std::vector<sock_filter> program = command_call_filter(allow_local_sockets);
  if (program.empty()) return ENOTSUP;
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  return error_unless(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0);
}

// No capability left, now or after an exec, even for a user who is root.
int drop_capabilities() {
  for (int capability = 0;; ++capability) {
    if (::prctl(PR_CAPBSET_READ, capability) < 0) break;  // past the last one this kernel knows
    if (::prctl(PR_CAPBSET_DROP, capability) != 0) return errno;
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return error_unless(::syscall(SYS_capset, &header, data) == 0);
}

}  // namespace

int confine_self(const Confinement& confinement, UniqueFd& mounts) {
  // Asked first: where Landlock is too old (every command of such a kernel
  // then runs under bubblewrap) the start fails before any namespace or
  // mount is made for nothing.
  if (int error = landlock_scopes_missing()) return error;
  if (int error = enter_own_namespaces(CLONE_NEWIPC)) return error;
  std::vector<std::string> hidden;
  if (int error = arrange_confined_mounts(confinement, hidden)) return error;
  const std::vector<std::string> missing = late_places(confinement, hidden);
  mounts = UniqueFd(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  if (!mounts) return errno;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (int error = enter_landlock_domain(missing)) return error;
  if (int error = install_call_filter(confinement.writable_folder.has_value())) return error;
  return drop_capabilities();
}

}  // namespace zelto::process
