/*
 * Opens, copies and reads files under a size limit, accepting regular files only.
 * open_regular_file_to_copy hands out a checked descriptor that copy_file_bytes can then stream
 * into a target in chunks, while read_bounded_regular_file does its own open and returns the
 * content in memory. Types are checked on the open descriptor, not the path, so the file examined
 * is the file read. Limits are enforced on the bytes that arrive, because a file can grow after
 * its size was taken.
 */
#include "runner/src/state/files/file_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::files {
namespace {
constexpr std::size_t copy_chunk_bytes = 1 << 20;
}  // namespace

// Copies from the current offset of `from` to its end. On failure the chunks written so far remain
// in `to`, so discarding the partial target is up to the caller. `max_bytes` must be below the
// largest 64-bit value, or the added one wraps to zero.
Result<std::uint64_t> copy_file_bytes(int from, int to, const CopyLimit& limit,
                                      const std::function<void(std::string_view)>& seen) {
  const auto buffer = std::make_unique<char[]>(copy_chunk_bytes);
  std::uint64_t copied = 0;
  for (;;) {
    // One byte past the limit is enough to know the file is too large.
    const std::uint64_t wanted = std::min<std::uint64_t>(copy_chunk_bytes, limit.max_bytes + 1 - copied);
    // With a limit of 100 and 100 bytes copied this asks for one more: end of file means an exact
    // fit, while a byte makes 101 and fails.
    const ssize_t got = ::read(from, buffer.get(), wanted);
    if (got < 0) {
      // A signal arrived before any byte was read, so the same read is simply repeated.
      if (errno == EINTR) continue;
      return fail(data_folder::last_system_error());
    }
    if (got == 0) return copied;
    copied += static_cast<std::uint64_t>(got);
    // Tested before `seen` and the write, so neither gets any part of the chunk that crosses the
    // limit.
    if (copied > limit.max_bytes) return fail(limit.too_large());
    const std::string_view chunk(buffer.get(), static_cast<std::size_t>(got));
    if (seen) seen(chunk);
    ZELTO_TRY_STATUS(data_folder::write_all(to, chunk));
  }
}

Result<process::UniqueFd> open_regular_file_to_copy(const std::filesystem::path& path, LastLink links,
                                                    const std::function<Error()>& not_regular) {
  const int no_link = links == LastLink::refuse ? O_NOFOLLOW : 0;
  // O_NONBLOCK keeps the open from waiting on a FIFO that has no writer. O_NOFOLLOW concerns the
  // last path component only; links in parent folders are still followed.
  process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | no_link));
  if (!fd) {
    // A refused link (ELOOP) or a socket (ENXIO) is there but is no file.
    if ((errno == ELOOP && no_link != 0) || errno == ENXIO) return fail(not_regular());
    return fail(data_folder::last_system_error());
  }
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return fail(data_folder::last_system_error());
  if (!S_ISREG(status.st_mode)) return fail(not_regular());
  return fd;
}

Result<std::string> read_bounded_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // Here a link as the last component is always refused, and the caller gets the system's own text
  // for it.
  process::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(data_folder::last_system_error());
  struct stat status{};
  if (::fstat(fd.get(), &status) != 0) return fail(data_folder::last_system_error());
  // A directory opens for reading without error, so it is caught here and given the system's usual
  // text.
  if (S_ISDIR(status.st_mode)) return fail(data_folder::system_error(EISDIR));
  if (!S_ISREG(status.st_mode)) return fail("not a regular file");
  // Refuses a file already too large before memory is reserved for it.
  if (static_cast<std::uint64_t>(status.st_size) > max_bytes) return fail(data_folder::system_error(EFBIG));
  std::string bytes;
  // Only a size hint: the loop reads to the real end, whether the file shrank or grew meanwhile.
  bytes.reserve(static_cast<std::size_t>(status.st_size));
  const auto buffer = std::make_unique<char[]>(copy_chunk_bytes);
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer.get(), copy_chunk_bytes);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(data_folder::last_system_error());
    if (got == 0) return bytes;
    // A file that grows while it is read is held to the same bound.
    if (bytes.size() + static_cast<std::uint64_t>(got) > max_bytes) return fail(data_folder::system_error(EFBIG));
    bytes.append(buffer.get(), static_cast<std::size_t>(got));
  }
}

}  // namespace zelto::files
