/*
 * Owns a descriptor so that it is closed once, and writes whole buffers to one. A value of -1
 * marks an owner with nothing to close, which is how moves and close() disarm the destructor.
 */
#include "runner/src/state/data_folder/file_descriptor.hpp"

#include <unistd.h>

#include <cerrno>

#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::data_folder {

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check a self-move would close the descriptor and then lose it.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileDescriptor::close() {
  const int fd = fd_;
  // Cleared before the close, so the destructor cannot close the number again, even after a
  // failure.
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux; retrying could close another.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(last_system_error());
  return ok_status();
}

Status write_all(int fd, std::string_view bytes, WriteCall write) {
  if (write == nullptr) write = ::write;
  while (!bytes.empty()) {
    const ssize_t written = write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error());
    }
    if (written == 0) return fail(std::string(write_took_nothing_text));
    // A write that takes 4 of 10 bytes leaves the last 6 for the next round.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return ok_status();
}

}  // namespace zelto::data_folder
