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

// Opened without truncating and checked before a byte changes: the name
// may lead anywhere by the time it is opened.
Status write_in_place(int folder, const fs::path& name, std::string_view content, const RefusedPaths& refused,
                      std::string_view shown) {
  process::UniqueFd fd(
      ::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return fail(system_error_text(errno));
  ZELTO_TRY_STATUS(refused.check_opened(fd.get(), shown, FileAccess::write));
  // Non-blocking only for the open: a reader on a FIFO takes writes at its pace.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  struct stat status;
  if (::fstat(fd.get(), &status) == 0 && S_ISREG(status.st_mode) && ::ftruncate(fd.get(), 0) != 0)
    return fail(system_error_text(errno));
  ZELTO_TRY_STATUS(write_all_bytes(fd.get(), content));
  if (::close(fd.release()) != 0) return fail(system_error_text(errno));
  return ok_status();
}

// A sibling file in the target's open folder, removed unless committed.
class Sibling {
 public:
  explicit Sibling(int folder) : folder_(folder) {}
  ~Sibling() {
    if (!name_.empty()) ::unlinkat(folder_, name_.c_str(), 0);
  }
  // Creates it beside `target`: with owner-only access when it will take an
  // old file's mode, else with 0666 less the umask.
  int create(const fs::path& target, bool replaces) {
    for (int attempt = 0; attempt < 16; ++attempt) {
      std::string candidate = "." + target.native() + ".zelto-" + random_suffix();
      fd_.reset(::openat(folder_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                         replaces ? 0600 : 0666));
      if (fd_) {
        name_ = std::move(candidate);
        return 0;
      }
      if (errno != EEXIST) return errno;
    }
    return EEXIST;
  }
  int fd() const { return fd_.get(); }
  // The rename replaces the folder's entry itself, never what a link there
  // points to.
  Status commit(const fs::path& target) {
    if (::fsync(fd_.get()) != 0) return fail(system_error_text(errno));
    if (::close(fd_.release()) != 0) return fail(system_error_text(errno));
    if (::renameat(folder_, name_.c_str(), folder_, target.c_str()) != 0) return fail(system_error_text(errno));
    name_.clear();
    // The rename itself reaches the disk with the folder.
    ::fsync(folder_);
    return ok_status();
  }

 private:
  int folder_;
  process::UniqueFd fd_;
  std::string name_;
};

}  // namespace

Status replace_file_contents(const fs::path& path, std::string_view content, const RefusedPaths& refused,
                             std::string_view shown, std::string_view call_id) {
  const fs::path target = fs::absolute(final_target(path));
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return fail(system_error_text(EISDIR));
  // Everything below works on the folder as opened and checked here, so a
  // folder switched for a link afterwards changes nothing.
  process::UniqueFd folder(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder) return fail(system_error_text(errno));
  ZELTO_TRY_STATUS(refused.check_new_entry(folder.get(), name.native(), shown));
  ZELTO_TRY_STATUS(refused.check_write_place(folder.get(), name.native(), call_id, shown));
  const std::optional<std::string> scrubbed = refused.scrubbed(folder.get(), name.native(), content);
  if (scrubbed) content = *scrubbed;
  struct stat old;
  std::optional<struct stat> existing;
  if (::fstatat(folder.get(), name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0) {
    existing = old;
  } else if (errno != ENOENT) {
    return write_in_place(folder.get(), name, content, refused, shown);
  }
  if (existing && (!S_ISREG(existing->st_mode) || existing->st_nlink > 1))
    return write_in_place(folder.get(), name, content, refused, shown);

  Sibling sibling(folder.get());
  if (const int error = sibling.create(name, existing.has_value()); error != 0) {
    // A folder that refuses new files may still let the file be rewritten.
    if (error == EACCES || error == EPERM) return write_in_place(folder.get(), name, content, refused, shown);
    return fail(system_error_text(error));
  }
  if (existing) {
    struct stat fresh;
    if (::fstat(sibling.fd(), &fresh) != 0) return fail(system_error_text(errno));
    if ((fresh.st_uid != existing->st_uid || fresh.st_gid != existing->st_gid) &&
        ::fchown(sibling.fd(), existing->st_uid, existing->st_gid) != 0)
      return write_in_place(folder.get(), name, content, refused, shown);
    if (::fchmod(sibling.fd(), existing->st_mode & 01777) != 0)
      return write_in_place(folder.get(), name, content, refused, shown);
  }
  ZELTO_TRY_STATUS(write_all_bytes(sibling.fd(), content));
  return sibling.commit(name);
}

}  // namespace zelto::tools
