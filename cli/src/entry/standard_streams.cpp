#include "cli/src/entry/standard_streams.hpp"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

namespace zelto::cli {

void fill_closed_standard_streams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this stream's.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != stream) ::close(opened);
  }
}

bool standard_output_reader_gone() {
  pollfd output{STDOUT_FILENO, 0, 0};
  // A pipe with no reader polls as an error, a socket closed for reading as
  // a hang-up; a file or terminal as neither.
  return ::poll(&output, 1, 0) == 1 && (output.revents & (POLLERR | POLLHUP)) != 0;
}

void end_by_closed_pipe() {
  std::signal(SIGPIPE, SIG_DFL);
  std::raise(SIGPIPE);
  std::_Exit(128 + SIGPIPE);  // only when the signal is blocked
}

}  // namespace zelto::cli
