/*
 * Builds the command's view of the file system from detached mount copies. Everything that must
 * stay reachable is copied first, because a copy taken after the covers would hold the cover
 * instead of the real folder. Shown folders and emptied files are attached before the whole tree
 * turns read-only and are caught by that sweep; devices and the writable folder are attached after
 * it, with attributes of their own. The first step that fails ends the work with its errno.
 */
#include "base/src/process/confined_mounts.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/call_errors.hpp"
#include "base/src/process/confinement_paths.hpp"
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

// Not the opposite of is_folder(): a path that is missing or cannot be examined fails both, so
// such devices and hidden files are passed over without an error.
bool is_other_than_folder(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && !S_ISDIR(status.st_mode);
}

// A detached copy of the mount at `path`, taken before anything covers it.
UniqueFd copy_of(const std::string& path, bool with_mounts_below) {
  // AT_RECURSIVE brings along the mounts inside a folder; without it their mount points would show
  // what lies underneath.
  const unsigned flags = OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | (with_mounts_below ? AT_RECURSIVE : 0u);
  return UniqueFd(::open_tree(AT_FDCWD, path.c_str(), flags));
}

// Only adds attributes and clears none, so a mount that is already read-only stays so. With
// AT_EMPTY_PATH and an empty path it acts on the tree behind `dfd`, which lets a copy be changed
// before it is attached.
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
  // For root "/h" and below "/a/b" this makes "/h/a", then "/h/a/b". Empty parts, as from the
  // leading slash, are skipped, and EEXIST is fine because two shown folders may share parents.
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

// Whether the shown `folder` is put back into a cover of `hidden`.
bool is_shown(const std::string& folder, const std::vector<std::string>& hidden) {
  return is_folder(folder) && lies_below_any(folder, hidden);
}

struct ShownFolder {
  std::string path;
  UniqueFd tree;
};

}  // namespace

// Nothing is undone on failure: the mounts made so far stay in the caller's namespace.
int arrange_confined_mounts(const Confinement& confinement, std::vector<std::string>& hidden) {
  // What lies inside a hidden folder is hidden with it.
  hidden = covered_folders(confinement);
  UniqueFd writable;
  if (confinement.writable_folder && is_folder(*confinement.writable_folder)) {
    writable = copy_of(*confinement.writable_folder, true);
    if (!writable) return errno;
  }
  std::vector<ShownFolder> shown;
  for (const std::string& folder : confinement.shown_folders) {
    if (!is_shown(folder, hidden)) continue;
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
    // A file inside a covered folder is gone with it, and its path would no longer exist to attach
    // anything to.
    if (!is_other_than_folder(file) || lies_below_any(file, hidden)) continue;
    emptied_files.push_back({file, copy_of("/dev/null", false)});
    if (!emptied_files.back().tree) return errno;
  }

  // The covers must stay writable until the sweep below, since make_folders() still has to create
  // the mount points of the shown folders in them.
  for (const std::string& folder : hidden) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, kHiddenFolderOptions) != 0)
      return errno;
  }
  for (ShownFolder& folder : shown) {
    for (const std::string& root : hidden) {
      // No cover lies inside another, so the first match is the right one. With root "/h" and path
      // "/h/a/b", "/a/b" is left to make.
      if (!lies_below(folder.path, root)) continue;
      if (int error = make_folders(root, std::string_view(folder.path).substr(root.size()))) return error;
      break;
    }
    if (int error = attach(folder.tree, folder.path)) return error;
  }
  for (ShownFolder& file : emptied_files) {
    if (int error = attach(file.tree, file.path)) return error;
  }
  // This reaches every mount attached so far. Devices attached earlier would get nodev and could
  // not be opened, and the writable folder would turn read-only.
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
    // Recursive, so that mounts inside the writable folder also lose set-id programs and devices.
    if (int error = set_attributes(writable.get(), "", AT_EMPTY_PATH | AT_RECURSIVE,
                                   MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV))
      return error;
    if (int error = attach(writable, *confinement.writable_folder)) return error;
  }
  return 0;
}

// Uses the same test as arrange_confined_mounts(), so both agree on the folders. It must run
// before the covers are mounted, as they would hide the folders from that test.
std::vector<std::string> shown_folders_put_back(const Confinement& confinement,
                                                const std::vector<std::string>& covered) {
  std::vector<std::string> shown;
  for (const std::string& folder : confinement.shown_folders) {
    if (is_shown(folder, covered)) shown.push_back(folder);
  }
  return shown;
}

}  // namespace zelto::process
