#include "cli/src/entry/standard_streams.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace zelto::cli {

void fill_closed_standard_streams() {
  for (int stream = 0; stream <= 2; ++stream) {
    if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free number, which is this stream's.
    const int opened = ::open("/dev/null", O_RDONLY);
    if (opened >= 0 && opened != stream) ::close(opened);
  }
}

}  // namespace zelto::cli
