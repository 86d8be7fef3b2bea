/*
 * Replaces files whole through a temporary sibling, and reads files whole. Both write functions go
 * through PendingFile: create() opens the temporary, the caller fills its descriptor, and commit()
 * flushes, closes and renames it, then flushes the folder. Until the rename succeeds settled_
 * stays false, which tells the destructor to delete the temporary. The two readers share one loop
 * and differ only in how they treat a path that is not there.
 */
#include "runner/src/state/data_folder/atomic_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::data_folder {
namespace {

// Stale temporaries skipped before giving up; each one is a file some
// earlier process with this id left behind.
constexpr int max_stale_temporaries = 1000;

std::uint64_t next_temporary_number() {
  // Process-wide, so writers on different threads never share a temporary.
  static std::atomic<std::uint64_t> counter{0};
  // Relaxed order is enough: the number only has to be unique, and it guards no other data.
  return counter.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

Status flush_folder(const std::filesystem::path& folder) {
  FileDescriptor fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A folder that cannot be opened counts as flushed; by now the rename has already taken effect.
  if (!fd.valid()) return ok_status();
  // Other errors, such as EINVAL from a file system that cannot flush folders, pass as success.
  if (::fsync(fd.get()) != 0 && errno == EIO) return fail(last_system_error());
  return ok_status();
}

std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t pid, std::uint64_t n) {
  std::filesystem::path temporary = target;
  // Staying in the target's folder keeps the later rename on one file system, where it can replace
  // the target in one step.
  temporary.replace_extension("tmp-" + std::to_string(pid) + "-" + std::to_string(n));
  return temporary;
}

Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes) {
  return write_file_atomically_with(target, [bytes](int fd) { return write_all(fd, bytes); });
}

Result<PendingFile> PendingFile::create(const std::filesystem::path& target) {
  ZELTO_TRY_STATUS(create_folder_all(target.parent_path()));
  const auto pid = static_cast<std::uint64_t>(::getpid());
  std::filesystem::path temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    temporary = temporary_path(target, pid, next_temporary_number());
    // Never through a link, never into a file that is already there: the
    // bytes may be secrets, and a name we did not create is not ours.
    fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // Only a taken name leads to another try, with the next number. The 1000th taken name (attempt
    // 999) returns EEXIST itself.
    if (fd < 0 && (errno != EEXIST || attempt + 1 >= max_stale_temporaries)) return fail(last_system_error());
  }
  return PendingFile(target, std::move(temporary), fd);
}

PendingFile::PendingFile(std::filesystem::path target, std::filesystem::path temporary, int fd)
    : target_(std::move(target)), temporary_(std::move(temporary)), fd_(fd) {}

// The source is left with fd_ -1 and settled_ true, so its destructor neither closes the
// descriptor nor unlinks the temporary that now belongs to this object.
PendingFile::PendingFile(PendingFile&& other) noexcept
    : target_(std::move(other.target_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::exchange(other.fd_, -1)),
      settled_(std::exchange(other.settled_, true)) {}

PendingFile::~PendingFile() {
  if (fd_ >= 0) ::close(fd_);
  // A temporary that does not become the target goes: it may hold half of
  // a file of secrets.
  if (!settled_) ::unlink(temporary_.c_str());
}

Status PendingFile::commit() {
  const Status renamed = [&]() -> Status {
    // The local owner closes the descriptor on every path out of the lambda; from here fd() gives
    // -1.
    FileDescriptor file(std::exchange(fd_, -1));
    // The bytes must reach the disk before the rename, or a power cut could leave the new name on
    // incomplete content.
    if (::fsync(file.get()) != 0) return fail(last_system_error());
    // Closing before the rename lets a delayed write error surface while the target still has its
    // old content.
    ZELTO_TRY_STATUS(file.close());
    if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return fail(last_system_error());
    return ok_status();
  }();
  // settled_ is still false here, so the destructor removes the temporary.
  if (!renamed.ok()) return renamed;
  settled_ = true;
  // A failure from here on is reported although the target already holds the new content.
  return flush_folder(target_.parent_path());
}

Status write_file_atomically_with(const std::filesystem::path& target, const TemporaryWriter& write) {
  PendingFile pending = ZELTO_TRY(PendingFile::create(target));
  ZELTO_TRY_STATUS(write(pending.fd()));
  return pending.commit();
}

namespace {

Result<std::string> read_open_file(const FileDescriptor& file) {
  std::string bytes;
  struct stat info{};
  // The size is only a hint to save reallocations; the loop reads to the end even if the file
  // grows or shrinks meanwhile.
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    bytes.reserve(static_cast<std::size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_system_error());
    }
    if (got == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

Result<std::string> read_file_bytes(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return fail(last_system_error());
  return read_open_file(file);
}

Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) {
    // ENOTDIR means that a component of the path is a plain file, so nothing can exist below it.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return fail(last_system_error());
  }
  Result<std::string> bytes = read_open_file(file);
  if (!bytes.ok()) return fail(std::move(bytes).error());
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace zelto::data_folder
