/*
 * Writes markdown files of a bot's memory for a caller that already holds the file's lock, in two
 * ways. A replacement goes through a temporary beside the target and a rename, with a disk flush
 * before and after the rename. An append works on the file itself and is split in two:
 * append_markdown_line writes the line and hands back the open descriptor in an AppendedLine,
 * which flush_appended_line then syncs and closes.
 */
#include "runner/src/bots/memory/markdown_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/src/json/scalar_text.hpp"
#include "runner/src/bots/memory/memory_text.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::memory {
namespace {

using data_folder::last_system_error;

MemoryEditStatus io_failure(const Error& error) { return memory_io_error(error); }

// O_RDWR because the present text is read through the same descriptor before the append. O_APPEND
// puts the write at the end of the file wherever the offset stands, and O_NOFOLLOW makes a link as
// the last part of the path fail with ELOOP.
constexpr int append_flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC;

// The whole of the open file from its start; none when it cannot be read
// whole within `most` bytes.
std::optional<std::string> read_whole(int fd, std::size_t size, std::size_t most) {
  if (size > most) return std::nullopt;
  std::string text(size, '\0');
  std::size_t filled = 0;
  // pread may give less than asked, so the loop asks for the rest. A read of 0 before `size` bytes
  // means the file became shorter after its size was taken, and gives none just as an error does.
  while (filled < size) {
    const ssize_t got = ::pread(fd, text.data() + filled, size - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    filled += static_cast<std::size_t>(got);
  }
  return text;
}

}  // namespace

std::filesystem::path markdown_temporary_path(const std::filesystem::path& file) {
  std::filesystem::path temporary = file;
  temporary.replace_extension("md.tmp");
  return temporary;
}

MemoryEditStatus replace_markdown_file(const LockedMemoryFile& file, std::string_view content) {
  if (content.size() > max_markdown_file_bytes) return memory_too_large_error();
  const std::filesystem::path& target = file.path();
  const std::filesystem::path folder = target.parent_path();
  if (Status made = data_folder::create_folder_all(folder); !made.ok()) return io_failure(made.error());

  // The name is fixed, so whatever holds it now was left by a failed write
  // (the file's lock keeps live writers apart); a link there is removed,
  // never followed.
  const std::filesystem::path temporary = markdown_temporary_path(target);
  if (::unlink(temporary.c_str()) != 0 && errno != ENOENT) return io_failure(last_system_error());
  data_folder::FileDescriptor out(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out.valid()) return io_failure(last_system_error());

  Status written = data_folder::write_all(out.get(), content);
  // The content must be on the disk before the rename, or a crash could leave the target's name on
  // a file whose data never arrived. The close is checked as well, since it can still report a
  // failed write.
  if (written.ok() && ::fsync(out.get()) != 0) written = fail(last_system_error());
  if (written.ok()) written = out.close();
  if (!written.ok()) {
    // A part-written temporary is of no use to anyone.
    ::unlink(temporary.c_str());
    return io_failure(written.error());
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return io_failure(last_system_error());
  // The rename changed an entry of the folder, which the flush of the file itself does not cover.
  if (Status flushed = data_folder::flush_folder(folder); !flushed.ok()) return io_failure(flushed.error());
  return std::monostate{};
}

MemoryEditResult<AppendedLine> append_markdown_line(const LockedMemoryFile& file,
                                                    const std::filesystem::path& memory_home,
                                                    std::string_view line) {
  const std::filesystem::path& target = file.path();
  AppendedLine appended;
  // Opening without O_CREAT first tells an existing file from a new one, which decides whether the
  // folder needs a flush later. Only ENOENT leads on to the creation.
  appended.file = data_folder::FileDescriptor(::open(target.c_str(), append_flags));
  if (!appended.file.valid() && errno == ENOENT) {
    const std::filesystem::path folder = target.parent_path();
    if (Status made = data_folder::create_folder_all(folder); !made.ok()) return memory_io_error(made.error());
    appended.file = data_folder::FileDescriptor(::open(target.c_str(), append_flags | O_CREAT | O_EXCL, 0600));
    if (appended.file.valid()) appended.new_in_folder = folder;
  }
  if (!appended.file.valid()) {
    // A link in the file's place is never followed.
    if (errno == ELOOP) return unreadable_memory_error(target);
    return memory_io_error(last_system_error());
  }
  const int fd = appended.file.get();
  struct stat info{};
  if (::fstat(fd, &info) != 0) return memory_io_error(last_system_error());
  // Checked on the open descriptor, so the answer is about the very file written below. With a
  // second hard link the append would also change a file known by another name.
  if (!S_ISREG(info.st_mode) || info.st_nlink > 1 || !lies_in_memory_home(fd, target, memory_home))
    return unreadable_memory_error(target);
  const auto size = static_cast<std::size_t>(info.st_size);
  const std::optional<std::string> current = read_whole(fd, size, memory_file_read_bytes);
  if (!current || !json::is_valid_utf8(*current)) return unreadable_memory_error(target);

  // The size limit counts the separator and the final line feed too: adding "b" to a file that
  // holds "a" writes "\nb\n", 3 bytes, for a total of 4. A total of exactly 262144 bytes is
  // accepted.
  std::string added;
  if (!current->empty() && current->back() != '\n') added += '\n';
  added += line;
  added += '\n';
  if (size + added.size() > max_markdown_file_bytes) return memory_too_large_error();
  if (Status written = data_folder::write_all(fd, added); !written.ok()) {
    // A part of the line would stay as the file's end.
    (void)::ftruncate(fd, static_cast<off_t>(size));
    return memory_io_error(written.error());
  }
  return appended;
}

// fdatasync also writes the new file size, without which the line could not be read back. The
// folder is flushed only for a file that the append created.
Status flush_appended_line(AppendedLine& appended) {
  if (!appended.file.valid()) return ok_status();
  if (::fdatasync(appended.file.get()) != 0) return fail(last_system_error());
  if (Status closed = appended.file.close(); !closed.ok()) return closed;
  if (!appended.new_in_folder.empty()) return data_folder::flush_folder(appended.new_in_folder);
  return ok_status();
}

}  // namespace zelto::memory
