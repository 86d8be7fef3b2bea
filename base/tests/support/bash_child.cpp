/*
 * Runs bash children for tests and reads process parentage from /proc. bash_options prepares a
 * spawn that the caller performs, read_to_end drains a child's output, and wait_for_child collects
 * its exit status. children_of asks parent_of about each numeric entry in /proc.
 */
#include "base/tests/support/bash_child.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "base/src/process/unique_fd.hpp"

namespace zelto::testing {

std::string read_to_end(int fd) {
  std::string out;
  char buffer[4096];
  for (;;) {
    // A read cut short by a signal (EINTR) is tried again; on other errors the bytes read so far
    // are returned, just as at end of file.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return out;
    }
  }
}

process::SpawnOptions bash_options(std::string command) {
  process::SpawnOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", std::move(command)};
  options.environment = process::Environment::inherited();
  return options;
}

std::optional<process::ExitStatus> wait_for_child(process::ChildProcess& child) {
  boost::asio::io_context io;
  std::optional<process::ExitStatus> status;
  boost::asio::co_spawn(io, [&]() -> Task<void> { status = co_await child.wait(); }, boost::asio::detached);
  // Returns once the coroutine has ended, so the locals it captures by reference outlive it.
  io.run();
  return status;
}

pid_t parent_of(pid_t pid) {
  // Read with read(2): a process that ends meanwhile (any on the machine,
  // for children_of) fails the read with ESRCH, which an ifstream throws.
  const process::UniqueFd stat(::open(("/proc/" + std::to_string(pid) + "/stat").c_str(), O_RDONLY | O_CLOEXEC));
  if (!stat) return 0;
  const std::string text = read_to_end(stat.get());
  // "pid (name) state ppid": the name may hold ")" itself.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos || close + 4 >= text.size()) return 0;
  // In "7 (a) b) S 42 ..." the last ")" is followed by a space, the state and a space, so the ppid
  // starts at close + 4; atoi stops at the next space and gives 42.
  return std::atoi(text.c_str() + close + 4);
}

std::vector<pid_t> children_of(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    // Skips entries such as "self" and "meminfo", whose names are not pids.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t child = std::atoi(name.c_str());
    if (parent_of(child) == pid) children.push_back(child);
  }
  return children;
}

}  // namespace zelto::testing
