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

#include "base/src/process/call_filter.hpp"
#include "base/src/process/confinement_paths.hpp"
#include "base/src/process/own_namespaces.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {
namespace {

// The devices a command may still open; everything else under /dev is
// behind the file system's nodev.
constexpr const char* kDevices[] = {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom", "/dev/tty"};

// An empty hidden folder needs no room.
constexpr const char* kHiddenFolderOptions = "mode=0755,size=64k,nr_inodes=256";

bool is_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_other_than_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

int error_unless(bool ok) { return ok ? 0 : (errno != 0 ? errno : EIO); }

// A detached copy of the mount at `path`, taken before anything covers it.
UniqueFd copy_of(const std::string& path, bool with_mounts_below) {
  const unsigned flags = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | (with_mounts_below ? AT_RECURSIVE : 0u);
  return UniqueFd(::open_tree(AT_FDCWD, path.c_str(), flags));
}

int set_attributes(int dfd, const char* path, unsigned flags, std::uint64_t attributes) {
  mount_attr attr{};
  attr.attr_set = attributes;
  return error_unless(::mount_setattr(dfd, path, flags, &attr, sizeof attr) == 0);
}

int attach(const UniqueFd& tree, const std::string& path) {
  if (!tree) return EBADF;
  return error_unless(::move_mount(tree.get(), "", AT_FDCWD, path.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0);
}

// Makes each folder of `below` under `root` (a fresh, empty file system).
int make_folders(const std::string& root, std::string_view below) {
  std::string path = root;
  std::size_t at = 0;
  while (at < below.size()) {
    std::size_t end = below.find('/', at);
    if (end == std::string_view::npos) end = below.size();
    if (end > at) {
      path += '/';
      path.append(below.substr(at, end - at));
      if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return errno;
    }
    at = end + 1;
  }
  return 0;
}

struct ShownFolder {
  std::string path;
  UniqueFd tree;
};

// The mount tree as the confinement says. Copies of what must stay visible
// or writable are taken first, then the hidden places are covered, the
// whole tree made read-only, and the copies put back.
int arrange_mounts(const Confinement& confinement, std::vector<std::string>& hidden) {
  // What lies inside a hidden folder is hidden with it.
  hidden = covered_folders(confinement);
  UniqueFd writable;
  if (confinement.writable_folder && is_folder(*confinement.writable_folder)) {
    writable = copy_of(*confinement.writable_folder, true);
    if (!writable) return errno;
  }
  std::vector<ShownFolder> shown;
  for (const std::string& folder : confinement.shown_folders) {
    if (!is_folder(folder) || !lies_below_any(folder, hidden)) continue;
    shown.push_back({folder, copy_of(folder, true)});
    if (!shown.back().tree) return errno;
  }
  std::vector<ShownFolder> devices;
  for (const char* device : kDevices) {
    if (!is_other_than_folder(device)) continue;
    devices.push_back({device, copy_of(device, false)});
    if (!devices.back().tree) return errno;
  }
  std::vector<ShownFolder> emptied_files;
  for (const std::string& file : confinement.hidden_files) {
    if (!is_other_than_folder(file) || lies_below_any(file, hidden)) continue;
    emptied_files.push_back({file, copy_of("/dev/null", false)});
    if (!emptied_files.back().tree) return errno;
  }

  for (const std::string& folder : hidden) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, kHiddenFolderOptions) != 0)
      return errno;
  }
  for (ShownFolder& folder : shown) {
    for (const std::string& root : hidden) {
      if (!lies_below(folder.path, root)) continue;
      if (int error = make_folders(root, std::string_view(folder.path).substr(root.size()))) return error;
      break;
    }
    if (int error = attach(folder.tree, folder.path)) return error;
  }
  for (ShownFolder& file : emptied_files) {
    if (int error = attach(file.tree, file.path)) return error;
  }
  if (int error = set_attributes(AT_FDCWD, "/", AT_RECURSIVE,
                                 MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV))
    return error;
  // A device's own mount stays read-only too: writing to a device needs no
  // writable mount, changing its node does.
  for (ShownFolder& device : devices) {
    if (int error = set_attributes(device.tree.get(), "", AT_EMPTY_PATH, MOUNT_ATTR_RDONLY | MOUNT_ATTR_NOSUID))
      return error;
    if (int error = attach(device.tree, device.path)) return error;
  }
  if (writable) {
    if (int error = set_attributes(writable.get(), "", AT_EMPTY_PATH | AT_RECURSIVE,
                                   MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV))
      return error;
    if (int error = attach(writable, *confinement.writable_folder)) return error;
  }
  return 0;
}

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
  if (int error = arrange_mounts(confinement, hidden)) return error;
  const std::vector<std::string> missing = late_places(confinement, hidden);
  mounts = UniqueFd(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  if (!mounts) return errno;
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return errno;
  if (int error = enter_landlock_domain(missing)) return error;
  if (int error = install_call_filter(confinement.writable_folder.has_value())) return error;
  return drop_capabilities();
}

}  // namespace zelto::process
