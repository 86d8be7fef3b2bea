/*
 * Moves the calling process into new user and mount namespaces, maps its own ids there and makes
 * its mounts private. The steps depend on their order, and a failure midway does not undo the
 * earlier ones.
 */
#include "base/src/process/own_namespaces.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "base/src/process/call_errors.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {
namespace {

int write_text(const char* path, std::string_view text) {
  UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
  if (!fd) return errno;
  return error_unless(::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size()));
}

}  // namespace

int enter_own_namespaces(int more_namespaces) {
  // Read before unshare: until the maps are written, the new namespace reports the overflow ids
  // instead.
  const uid_t uid = ::getuid();
  const gid_t gid = ::getgid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS | more_namespaces) != 0) return errno;
  // An unprivileged process may write gid_map only after setgroups is denied.
  if (int error = write_text("/proc/self/setgroups", "deny")) return error;
  if (int error = write_text("/proc/self/uid_map", std::to_string(uid) + " " + std::to_string(uid) + " 1")) return error;
  if (int error = write_text("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1")) return error;
  // Nothing done here may reach the mounts outside.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0) return 0;
  return errno;
}

}  // namespace zelto::process
