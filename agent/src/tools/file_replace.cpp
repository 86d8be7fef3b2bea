#include "agent/src/tools/file_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "base/src/base/random.hpp"
#include "base/src/process/unique_fd.hpp"
#include "agent/src/files/regular_file.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;

constexpr int kMaxLinkHops = 40;

// Where the path's chain of symlinks ends (the path itself when it is no
// link, or when the chain cannot be followed: the write then reports why).
fs::path final_target(const fs::path& path) {
  fs::path at = path;
  for (int hop = 0; hop < kMaxLinkHops; ++hop) {
    struct stat status;
    if (::lstat(at.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return at;
    std::string target(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : 256) + 1, '\0');
    const ssize_t length = ::readlink(at.c_str(), target.data(), target.size());
    if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return path;
    target.resize(static_cast<std::size_t>(length));
    const fs::path next(target);
    at = next.is_absolute() ? next : at.parent_path() / next;
  }
  return path;
}

std::string random_suffix() {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string suffix;
  for (std::uint8_t byte : random_array<6>()) {
    suffix += kDigits[byte >> 4];
    suffix += kDigits[byte & 15];
  }
  return suffix;
}

Status write_in_place(const fs::path& path, std::string_view content) {
  process::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return fail(system_error_text(errno));
  // Non-blocking only for the open: a reader on a FIFO takes writes at its pace.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  ZELTO_TRY_STATUS(write_all_bytes(fd.get(), content));
  if (::close(fd.release()) != 0) return fail(system_error_text(errno));
  return ok_status();
}

// A sibling file, removed unless committed.
class Sibling {
 public:
  ~Sibling() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  // Creates it beside `target`: with owner-only access when it will take an
  // old file's mode, else with 0666 less the umask.
  int create(const fs::path& target, bool replaces) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      fs::path candidate = target.parent_path() / ("." + target.filename().native() + ".zelto-" + random_suffix());
      fd_.reset(::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, replaces ? 0600 : 0666));
      if (fd_) {
        path_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_.get(); }
  Status commit(const fs::path& target) {
    if (::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
    if (::close(fd_.release()) != 0) return fail(system_error_text(errno));
    if (::rename(path_.c_str(), target.c_str()) != 0) return fail(system_error_text(errno));
    path_.clear();
    // The rename itself reaches the disk with the folder.
    process::UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder) ::fsync(folder.get());
    return ok_status();
  }

 private:
  process::UniqueFd fd_;
  fs::path path_;
};

}  // namespace

Status replace_file_contents(const fs::path& path, std::string_view content) {
  const fs::path target = fs::absolute(final_target(path));
  struct stat old;
  std::optional<struct stat> existing;
  if (::lstat(target.c_str(), &old) == 0) {
    existing = old;
  } else if (errno != ENOENT) {
    return write_in_place(path, content);
  }
  if (existing && (!S_ISREG(existing->st_mode) || existing->st_nlink > 1)) return write_in_place(path, content);

  Sibling sibling;
  if (const int error = sibling.create(target, existing.has_value()); error != 0) {
    // A folder that refuses new files may still let the file be rewritten.
    if (error == EACCES || error == EPERM) return write_in_place(path, content);
    return fail(system_error_text(error));
  }
  if (existing) {
    struct stat fresh;
    if (::fstat(sibling.fd(), &fresh) != 0) return fail(system_error_text(errno));
    if ((fresh.st_uid != existing->st_uid || fresh.st_gid != existing->st_gid) &&
        ::fchown(sibling.fd(), existing->st_uid, existing->st_gid) != 0)
      return write_in_place(path, content);
    if (::fchmod(sibling.fd(), existing->st_mode & 01777) != 0) return write_in_place(path, content);
  }
  ZELTO_TRY_STATUS(write_all_bytes(sibling.fd(), content));
  return sibling.commit(target);
}

}  // namespace zelto::tools
