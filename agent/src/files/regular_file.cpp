/*
 * Opens files without blocking, refuses what is not a regular file, and reads or writes whole
 * contents through descriptors. Each way of opening ends in open_regular_file_at, and failures
 * carry the system's text for the errno.
 */
#include "agent/src/files/regular_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {

std::string system_error_text(int error) { return std::strerror(error); }

Result<process::UniqueFd> open_regular_file(const std::filesystem::path& path) {
  struct stat status;
  return open_regular_file(path, status);
}

Result<process::UniqueFd> open_regular_file(const std::filesystem::path& path, struct stat& status) {
  return open_regular_file_at(AT_FDCWD, path.c_str(), status);
}

Result<process::UniqueFd> open_regular_file_at(int folder, const char* name, struct stat& status) {
  // O_NONBLOCK lets the open of a FIFO without a writer return at once; O_CLOEXEC keeps the
  // descriptor from programs started later.
  process::UniqueFd fd(::openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) {
    // Saved first, since fstatat may overwrite errno.
    const int error = errno;
    // A socket cannot be opened at all; name it for what it is.
    struct stat status;
    if (error == ENXIO && ::fstatat(folder, name, &status, 0) == 0 && S_ISSOCK(status.st_mode))
      return fail(std::string(kNotRegularFile));
    return fail(system_error_text(error));
  }
  // Asks the descriptor, not the name, so the file checked is the one read even if the name is
  // replaced meanwhile. Folders open for reading without an error, hence the test below.
  if (::fstat(fd.get(), &status) != 0) return fail(system_error_text(errno));
  if (S_ISDIR(status.st_mode)) return fail(system_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return fail(std::string(kNotRegularFile));
  return fd;
}

Status read_to_end(int fd, std::string& out) {
  // Reads straight into the string, sized for the whole file up front.
  struct stat status;
  const std::size_t expected =
      ::fstat(fd, &status) == 0 && status.st_size > 0 ? static_cast<std::size_t>(status.st_size) : 0;
  std::size_t used = out.size();
  // The spare room lets the read that finds the end happen without growing the string.
  out.resize(used + expected + 65536);
  for (;;) {
    // A read of zero bytes would return 0 and pass for the end of the file.
    if (used == out.size()) out.resize(out.size() * 2);
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      // What was read before the failure stays in `out`.
      out.resize(used);
      return fail(system_error_text(error));
    }
    used += static_cast<std::size_t>(n);
  }
  out.resize(used);
  return ok_status();
}

Result<std::string> read_regular_file(const std::filesystem::path& path) {
  auto fd = open_regular_file(path);
  if (!fd) return std::move(fd).error();
  std::string bytes;
  ZELTO_TRY_STATUS(read_to_end(fd->get(), bytes));
  return bytes;
}

Status write_all_bytes(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // Other errors, EAGAIN included, end the loop with earlier bytes already written.
      if (errno == EINTR) continue;
      return fail(system_error_text(errno));
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

std::string display_path(const std::filesystem::path& path) { return decode_utf8_lossy(path.native()); }

}  // namespace zelto::tools
