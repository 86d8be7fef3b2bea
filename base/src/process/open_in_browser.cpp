#include "base/src/process/open_in_browser.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/src/process/unique_fd.hpp"

extern char** environ;

namespace zelto::process {
namespace {

constexpr std::string_view kOpener = "xdg-open";

// The opener's path from PATH, found before forking: between fork and exec
// only async-signal-safe calls may run.
std::string find_on_path(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const std::size_t colon = rest.find(':');
    std::string folder(rest.substr(0, colon));
    if (folder.empty()) folder.push_back('.');
    std::string candidate = folder + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) return {};
    rest.remove_prefix(colon + 1);
  }
}

Status cannot_open(int error) { return fail(std::string(kCannotOpenBrowser) + std::strerror(error)); }

}  // namespace

Status open_url_in_browser(std::string_view url) {
  const std::string program = find_on_path(kOpener);
  if (program.empty()) return cannot_open(ENOENT);
  std::string first(kOpener), argument(url);
  char* argv[] = {first.data(), argument.data(), nullptr};

  // The grandchild reports a failed exec through a close-on-exec pipe: an
  // empty read means the opener runs.
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return cannot_open(errno);
  UniqueFd read_end(report[0]);
  UniqueFd write_end(report[1]);

  const pid_t middle = ::fork();
  if (middle < 0) return cannot_open(errno);
  if (middle == 0) {
    // The middle process exits at once, so the opener is re-parented and
    // nothing here waits for a browser that may run for hours.
    ::setsid();
    const pid_t opener = ::fork();
    if (opener == 0) {
      const int null_device = ::open("/dev/null", O_RDWR);
      if (null_device >= 0) {
        ::dup2(null_device, 0);
        ::dup2(null_device, 1);
        ::dup2(null_device, 2);
      }
      ::execve(program.c_str(), argv, environ);
      const int error = errno;
      [[maybe_unused]] const ssize_t written = ::write(report[1], &error, sizeof error);
      ::_exit(127);
    }
    ::_exit(opener < 0 ? 1 : 0);
  }
  write_end = UniqueFd();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return cannot_open(EAGAIN);
  int error = 0;
  ssize_t got;
  do {
    got = ::read(read_end.get(), &error, sizeof error);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof error)) return cannot_open(error);
  return {};
}

}  // namespace zelto::process
