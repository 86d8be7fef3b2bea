// An open file descriptor, closed on every path out.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::data_folder {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Closes now and reports a failure of the close (a delayed write error).
  Status close();

 private:
  int fd_;
};

// A write that took no bytes although some were given: going on could spin
// for ever, so it fails.
inline constexpr std::string_view write_took_nothing_text = "failed to write whole buffer";

// The write call, write(2) unless a test hands another.
using WriteCall = ssize_t (*)(int fd, const void* bytes, std::size_t size);

// Writes every byte, going on after interrupted or partial writes.
Status write_all(int fd, std::string_view bytes, WriteCall write = nullptr);

}  // namespace zelto::data_folder
