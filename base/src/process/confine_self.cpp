#include "base/src/process/confine_self.hpp"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/src/process/call_errors.hpp"
#include "base/src/process/call_filter.hpp"
#include "base/src/process/confined_mounts.hpp"
#include "base/src/process/confinement_paths.hpp"
#include "base/src/process/own_namespaces.hpp"
#include "base/src/process/read_rules.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {
namespace {

// The domain of `ahead`, built for the late places `missing`, or one
// built now: where this child's late places differ from what the rules
// were built for (a place came or went meanwhile), only its own keep them
// all out.
int enter_landlock_domain(const std::vector<std::string>& missing, const ReadRulesAhead& ahead) {
  if (ahead.ruleset >= 0 && ahead.late != nullptr && *ahead.late == missing)
    return error_unless(::syscall(SYS_landlock_restrict_self, ahead.ruleset, 0) == 0);
  ReadRules rules;
  rules.late = missing;
  if (int error = build_read_rules(rules)) return error;
  return error_unless(::syscall(SYS_landlock_restrict_self, rules.ruleset.get(), 0) == 0);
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
    if (::prctl(PR_CAPBSET_DROP, capability) == 0) continue;
    if (errno == EINVAL) break;  // past the last one this kernel knows
    return errno;
  }
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0) != 0) return errno;
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  return error_unless(::syscall(SYS_capset, &header, data) == 0);
}

}  // namespace

int confine_self(const Confinement& confinement, UniqueFd& mounts, const ReadRulesAhead& ahead) {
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
  if (int error = enter_landlock_domain(missing, ahead)) return error;
  if (int error = install_call_filter(confinement.writable_folder.has_value())) return error;
  return drop_capabilities();
}

}  // namespace zelto::process
