#include "base/src/process/late_place_views.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/process/confinement_paths.hpp"

namespace zelto::process {
namespace {

// Room for the mount points and links of every entry shown, and no more.
constexpr const char* kCoverOptions = "mode=0700,size=4m,nr_inodes=8192";
static_assert(max_entries_around_late_places < 8192);

struct ClosesListing {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

struct Cover {
  const std::vector<std::string>& late;
  const std::optional<std::string>& writable;
  std::size_t budget = max_entries_around_late_places;
};

int remade_link(int original, const char* name, const std::string& at) {
  char target[PATH_MAX];
  const ssize_t size = ::readlinkat(original, name, target, sizeof target);
  if (size < 0 || static_cast<std::size_t>(size) == sizeof target) return 0;  // gone, or no link to remake
  target[size] = '\0';
  return ::symlink(target, at.c_str()) == 0 ? 0 : errno;
}

// Puts a copy of the entry `name` of the open folder `original`, with the
// mounts below it, on the mount point at `at`. An entry gone meanwhile, or
// one that cannot be copied, leaves its mount point empty.
int copied_entry(int original, const char* name, const std::string& at) {
  UniqueFd tree(::open_tree(original, name, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE | AT_SYMLINK_NOFOLLOW));
  if (!tree) return 0;
  return ::move_mount(tree.get(), "", AT_FDCWD, at.c_str(), MOVE_MOUNT_F_EMPTY_PATH) == 0 ? 0 : errno;
}

// Fills the empty folder `at` of the cover with what the open folder
// `original` holds, but the late places.
int fill(Cover& cover, int original, const std::string& at) {
  const int listed = ::openat(original, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listed < 0) return 0;  // what cannot be listed shows nothing
  std::unique_ptr<DIR, ClosesListing> listing(::fdopendir(listed));
  if (!listing) {
    ::close(listed);
    return 0;
  }
  while (const dirent* entry = ::readdir(listing.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = child_of(at, name);
    const LateRelation relation =
        cover.writable && path == *cover.writable ? LateRelation::apart : relation_to(path, cover.late);
    if (relation == LateRelation::late) continue;
    if (cover.budget == 0) return 0;  // the rest stays unseen
    --cover.budget;
    struct stat status {};
    if (::fstatat(original, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(status.st_mode)) {
      if (int error = remade_link(original, entry->d_name, path)) return error;
      continue;
    }
    if (S_ISDIR(status.st_mode)) {
      if (::mkdir(path.c_str(), 0700) != 0) return errno;
      if (relation == LateRelation::on_the_way) {
        UniqueFd below(::openat(original, entry->d_name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!below) continue;
        if (int error = fill(cover, below.get(), path)) return error;
        // Its own mode only once filled: it may not let its owner write.
        if (::chmod(path.c_str(), status.st_mode & 07777) != 0) return errno;
        continue;
      }
    } else {
      UniqueFd point(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
      if (!point) return errno;
    }
    if (int error = copied_entry(original, entry->d_name, path)) return error;
  }
  return 0;
}

int show_as_at_start(Cover& cover, const std::string& folder) {
  UniqueFd original(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!original) return errno == ENOENT ? 0 : errno;
  struct stat status {};
  if (::fstat(original.get(), &status) != 0) return errno;
  if (::mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, kCoverOptions) != 0) return errno;
  if (int error = fill(cover, original.get(), folder)) return error;
  if (::chmod(folder.c_str(), status.st_mode & 07777) != 0) return errno;
  // Nothing is made in the cover once it is filled.
  mount_attr attributes{};
  attributes.attr_set = MOUNT_ATTR_RDONLY;
  return ::mount_setattr(AT_FDCWD, folder.c_str(), 0, &attributes, sizeof attributes) == 0 ? 0 : errno;
}

}  // namespace

int show_late_folders_as_at_start(const Confinement& confinement) {
  std::vector<std::string> late;
  for (std::string& place : late_places(confinement, covered_folders(confinement))) {
    const std::optional<std::string>& writable = confinement.writable_folder;
    if (!writable || (place != *writable && !lies_below(place, *writable))) late.push_back(std::move(place));
  }
  Cover cover{late, confinement.writable_folder};
  for (const std::string& folder : folders_around(late)) {
    if (int error = show_as_at_start(cover, folder)) return error;
  }
  return 0;
}

}  // namespace zelto::process
