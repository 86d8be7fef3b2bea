#include "base/src/process/kill_tree.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

#include "base/src/process/pidfd.hpp"
#include "base/src/process/unique_fd.hpp"

namespace zelto::process {
namespace {

struct ProcEntry {
  pid_t pid, ppid, pgrp, session;
};

// Parses the fields after the command name of /proc/{pid}/stat:
// "pid (comm) state ppid pgrp session ...". The name may hold ")" itself.
std::optional<ProcEntry> read_stat(pid_t pid) {
  char path[32];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  char buffer[512];
  const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
  if (n <= 0) return std::nullopt;
  std::string_view text(buffer, static_cast<std::size_t>(n));
  const std::size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  text.remove_prefix(close + 1);
  long fields[3] = {};  // ppid, pgrp, session; the state before them is skipped
  std::size_t index = 0;
  std::size_t pos = 0;
  int field = 0;
  while (pos < text.size() && index < 3) {
    while (pos < text.size() && text[pos] == ' ') ++pos;
    std::size_t end = text.find(' ', pos);
    if (end == std::string_view::npos) end = text.size();
    if (field >= 1) {
      long value = 0;
      std::from_chars(text.data() + pos, text.data() + end, value);
      fields[index++] = value;
    }
    ++field;
    pos = end;
  }
  if (index < 3) return std::nullopt;
  return ProcEntry{pid, static_cast<pid_t>(fields[0]), static_cast<pid_t>(fields[1]), static_cast<pid_t>(fields[2])};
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
    if (auto stat = read_stat(pid)) entries.push_back(*stat);
  }
  ::closedir(dir);
  return entries;
}

}  // namespace

void kill_process_tree(pid_t pid) {
  if (pid <= 0) return;
  UniqueFd leader(open_pidfd(pid));
  if (!leader) return;  // no such process
  kill_process_tree(pid, leader.get());
}

void kill_process_tree(pid_t pid, int leader_pidfd) {
  if (pid <= 0 || pid == ::getpid()) return;
  // Only a process that leads its own group has its group signalled, so a
  // stray pid can never reach this process's own group.
  const bool leads_group = ::getpgid(pid) == pid;
  if (leads_group) {
    ::kill(-pid, SIGSTOP);
  } else {
    signal_pidfd(leader_pidfd, SIGSTOP);
  }

  // Frozen processes cannot fork, so a few rounds reach a fixed point; each
  // newly found process is frozen through its own pidfd before the next.
  std::map<pid_t, UniqueFd> found;
  const pid_t self = ::getpid();
  for (int round = 0; round < 8; ++round) {
    const std::vector<ProcEntry> processes = scan_processes();
    bool grew = false;
    for (bool added = true; added;) {
      added = false;
      for (const ProcEntry& p : processes) {
        if (p.pid == pid || p.pid == self || found.contains(p.pid)) continue;
        const bool member = (leads_group && p.pgrp == pid) || p.session == pid;
        if (!member && p.ppid != pid && !found.contains(p.ppid)) continue;
        UniqueFd fd(open_pidfd(p.pid));
        if (!fd) continue;  // gone already
        signal_pidfd(fd.get(), SIGSTOP);
        found.emplace(p.pid, std::move(fd));
        added = grew = true;
      }
    }
    if (!grew) break;
  }

  if (leads_group) ::kill(-pid, SIGKILL);
  signal_pidfd(leader_pidfd, SIGKILL);
  for (auto& [_, fd] : found) signal_pidfd(fd.get(), SIGKILL);
}

}  // namespace zelto::process
