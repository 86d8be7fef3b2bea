/*
 * Reads a whole regular file into memory under a size limit, checked first against the reported
 * size and again while reading; a path that does not exist gives an empty optional rather than a
 * failure.
 */
#include "runner/src/plugins/mcp_json/bounded_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace zelto::mcp_json {
namespace {

struct FileHandle {
  int fd = -1;
  ~FileHandle() {
    if (fd >= 0) ::close(fd);
  }
};

Failure system_failure() { return fail(std::generic_category().message(errno)); }

}  // namespace

Result<std::optional<std::string>> read_bounded_file(const std::filesystem::path& path, std::size_t max_bytes) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer; the file type check below
  // then turns it away.
  const FileHandle file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)};
  if (file.fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return system_failure();
  }
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return system_failure();
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  const std::string too_large = "it is larger than " + std::to_string(max_bytes) + " bytes";
  if (static_cast<std::uintmax_t>(info.st_size) > max_bytes) return fail(too_large);
  // The spare byte leaves room for the read that reports the end of the file, so an unchanged file
  // never makes the buffer grow.
  std::string text(static_cast<std::size_t>(info.st_size) + 1, '\0');
  std::size_t filled = 0;
  while (true) {
    if (filled == text.size()) {
      // The file grew while it was read.
      if (text.size() > max_bytes) return fail(too_large);
      // The cap of one byte over the limit makes a full buffer proof of an oversized file: with a
      // limit of 100 and a file of 60 that grows, the buffer goes from 61 to 101 bytes.
      text.resize(std::min(text.size() * 2, max_bytes + 1));
    }
    const ssize_t got = ::read(file.fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return system_failure();
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  return std::optional<std::string>(std::move(text));
}

}  // namespace zelto::mcp_json
