#include "base/src/process/open_in_browser.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "base/src/base/quit_signals.hpp"
#include "base/src/process/pidfd.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {
namespace {

constexpr const char* kOpener = "xdg-open";

Status cannot_open(std::string_view why) { return fail(std::string(kCannotOpenBrowser) + std::string(why)); }

// Frees the spawn attributes and file actions on every path out.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes);
    ::posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

// The opener's exit status once it ended; waits for it when `block`.
bool reap(pid_t pid, int& status, bool block) {
  for (;;) {
    const pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
    if (got == pid) return true;
    if (got < 0 && errno == EINTR) continue;
    return false;
  }
}

// Whether the opener ended within the limit.
bool ended_within(pid_t pid, std::chrono::milliseconds limit) {
  const UniqueFd pidfd(open_pidfd(pid));
  if (pidfd.get() < 0) return true;  // gone already, or no pidfd: reap() decides
  pollfd watched{pidfd.get(), POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = ::poll(&watched, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return true;
  }
}

}  // namespace

Status open_url_in_browser(std::string_view url) {
  std::string first(kOpener), argument(url);
  char* argv[] = {first.data(), argument.data(), nullptr};
  SpawnSetup setup;
  // The calling thread may block the quit signals; the opener must not.
  sigset_t none;
  ::sigemptyset(&none);
  ::posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  ::posix_spawnattr_setpgroup(&setup.attributes, 0);
  ::posix_spawnattr_setsigmask(&setup.attributes, &none);
  for (int descriptor : {0, 1, 2}) {
    ::posix_spawn_file_actions_addopen(&setup.actions, descriptor, "/dev/null", O_RDWR, 0);
  }
  pid_t pid = 0;
  // posix_spawnp reports a failed exec (none on the PATH) as its result.
  const int spawned = ::posix_spawnp(&pid, kOpener, &setup.actions, &setup.attributes, argv, environ);
  if (spawned != 0) return cannot_open(std::strerror(spawned));

  int status = 0;
  if (!ended_within(pid, kOpenerVerdictLimit) || !reap(pid, status, false)) {
    // Still running: it has the URL; nobody waits for it but the reaper.
    QuitSignalsBlocked quiet;
    std::thread([pid] {
      int ignored = 0;
      reap(pid, ignored, true);
    }).detach();
    return {};
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return cannot_open("xdg-open exited with status " + std::to_string(WEXITSTATUS(status)));
  return cannot_open("xdg-open ended by signal " + std::to_string(WTERMSIG(status)));
}

}  // namespace zelto::process
