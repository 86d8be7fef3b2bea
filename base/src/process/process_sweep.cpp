#include "base/src/process/process_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/src/base/quit_signals.hpp"
#include "base/src/process/pidfd.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {
namespace {

struct ProcEntry {
  pid_t pid, ppid;
};

// The parent from /proc/{pid}/stat: "pid (comm) state ppid ...". The name
// may hold ")" and spaces itself, so the fields are counted after the last
// ")".
std::optional<pid_t> read_parent(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[512];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos || close + 4 >= text.size()) return std::nullopt;
  text.remove_prefix(close + 4);  // ") S "
  pid_t parent = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parent);
  if (error != std::errc()) return std::nullopt;
  return parent;
}

std::vector<ProcEntry> scan_processes() {
  std::vector<ProcEntry> entries;
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    pid_t pid = 0;
    const char* name = entry->d_name;
    const auto [end, error] = std::from_chars(name, name + std::strlen(name), pid);
    if (error != std::errc() || *end != '\0' || pid <= 0) continue;
    if (auto parent = read_parent(pid)) entries.push_back({pid, *parent});
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

void kill_descendants(pid_t top, const std::function<bool(pid_t child)>& spared) {
  // Each process found is frozen through its own pidfd before the next
  // round, so what it forks meanwhile shows up in that round's reading.
  std::map<pid_t, UniqueFd> found;
  for (int round = 0; round < 16; ++round) {
    const std::vector<ProcEntry> processes = scan_processes();
    bool grew = false;
    for (bool added = true; added;) {
      added = false;
      for (const ProcEntry& p : processes) {
        if (p.pid == top || found.contains(p.pid)) continue;
        if (p.ppid == top) {
          if (spared && spared(p.pid)) continue;
        } else if (!found.contains(p.ppid)) {
          continue;
        }
        UniqueFd fd(open_pidfd(p.pid));
        if (!fd) continue;  // gone already
        // The pid may have ended and been reused since the reading; once the
        // pidfd is open, its parent tells whether it is still the one found.
        const std::optional<pid_t> parent = read_parent(p.pid);
        if (!parent || (*parent != top && !found.contains(*parent))) continue;
        signal_pidfd(fd.get(), SIGSTOP);
        found.emplace(p.pid, std::move(fd));
        added = grew = true;
      }
    }
    if (!grew) break;
  }
  for (auto& [_, fd] : found) signal_pidfd(fd.get(), SIGKILL);
}

int open_subreaper_signal_fd() {
  sigset_t set = quit_signal_set();
  ::sigaddset(&set, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &set, nullptr);
  return ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}

}  // namespace zelto::process
