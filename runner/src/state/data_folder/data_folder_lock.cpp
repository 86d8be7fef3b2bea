/*
 * Takes and probes the serve lock through the same whole-file write lock description. Taking it
 * returns the open descriptor, whose lifetime is the lock's; probing only asks the system and
 * keeps nothing.
 */
#include "runner/src/state/data_folder/data_folder_lock.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::data_folder {

namespace {

flock whole_file_lock(short type) {
  flock lock{};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  // Length 0 reaches to the end of the file however far it grows, so the empty serve.lock is
  // covered too.
  lock.l_len = 0;
  lock.l_pid = 0;  // open-file-description locks require 0
  return lock;
}

}  // namespace

std::filesystem::path serve_lock_path(const std::filesystem::path& home) { return home / "serve.lock"; }

std::string serve_lock_held_text(const std::filesystem::path& home) {
  return "Another zelto serve is using " + home.string() + ".";
}

Result<data_folder::FileDescriptor> take_serve_lock(const std::filesystem::path& home) {
  const auto path = serve_lock_path(home);
  // A write lock needs a descriptor open for writing, hence O_RDWR although nothing is written.
  data_folder::FileDescriptor file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!file.valid()) return fail(data_folder::last_system_error().context("opening " + path.string()));
  flock lock = whole_file_lock(F_WRLCK);
  // F_OFD_SETLK does not wait: a conflicting lock fails at once with EAGAIN or EACCES.
  if (::fcntl(file.get(), F_OFD_SETLK, &lock) != 0) {
    if (errno == EAGAIN || errno == EACCES) return fail(serve_lock_held_text(home));
    return fail(data_folder::last_system_error().context("locking " + path.string()));
  }
  return file;
}

bool serve_lock_is_held(const std::filesystem::path& home) {
  const auto path = serve_lock_path(home);
  data_folder::FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!file.valid()) return false;
  flock lock = whole_file_lock(F_WRLCK);
  if (::fcntl(file.get(), F_OFD_GETLK, &lock) != 0) return false;
  // The query overwrites the description with a conflicting lock, or sets only its type to F_UNLCK
  // when the lock could be had.
  return lock.l_type != F_UNLCK;
}

}  // namespace zelto::data_folder
