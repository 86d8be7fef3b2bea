// An open file descriptor, closed on every path out.
#pragma once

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

// Writes every byte, going on after interrupted or partial writes.
Status write_all(int fd, std::string_view bytes);

}  // namespace zelto::data_folder
