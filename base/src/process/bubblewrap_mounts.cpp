#include "base/src/process/bubblewrap_mounts.hpp"

#include <fcntl.h>
#include <sys/mount.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/src/process/confined_mounts.hpp"
#include "base/src/process/late_place_views.hpp"
#include "base/src/process/own_namespaces.hpp"

namespace zelto::process {

int arrange_mounts_for_bubblewrap(const Confinement& confinement, UniqueFd& mounts) {
  if (int error = enter_own_namespaces(0)) return error;
  if (int error = show_late_folders_as_at_start(confinement)) return error;
  std::vector<std::string> hidden;
  if (int error = arrange_confined_mounts(confinement, hidden)) return error;
  // Bubblewrap mounts the command's own /proc, which the kernel allows in
  // a namespace below only where a /proc as open as the new one shows.
  mount_attr attributes{};
  attributes.attr_clr = MOUNT_ATTR_RDONLY;
  if (::mount_setattr(AT_FDCWD, "/proc", AT_RECURSIVE, &attributes, sizeof attributes) != 0) return errno;
  mounts = UniqueFd(::open("/proc/self/ns/mnt", O_RDONLY | O_CLOEXEC));
  return mounts ? 0 : errno;
}

}  // namespace zelto::process
