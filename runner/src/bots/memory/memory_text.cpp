#include "runner/src/bots/memory/memory_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "agent/src/tools/refused_paths.hpp"
#include "base/src/json/scalar_text.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"

namespace zelto::memory {
namespace {

namespace fs = std::filesystem;

constexpr long proc_filesystem = 0x9fa0;

// Where the open descriptor really lies; none without /proc.
std::optional<fs::path> opened_path(int fd) {
  std::array<char, 4096> target{};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), target.data(), target.size());
  if (length <= 0 || static_cast<std::size_t>(length) >= target.size()) return std::nullopt;
  return fs::path(std::string(target.data(), static_cast<std::size_t>(length)));
}

}  // namespace

bool lies_in_memory_home(int fd, const fs::path& file, const fs::path& memory_home) {
  struct statfs filesystem{};
  if (::fstatfs(fd, &filesystem) != 0 || filesystem.f_type == proc_filesystem) return false;
  const fs::path home = tools::resolved_path(memory_home);
  if (std::optional<fs::path> at = opened_path(fd)) return tools::is_within_folder(*at, home);
  // Without /proc the folder the name was opened in is the best answer.
  return tools::is_within_folder(tools::resolved_path(file.parent_path()), home);
}

namespace {

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

// Drops a character cut off at the end of `text`.
void end_on_character(std::string& text) {
  std::size_t start = text.size();
  while (start > 0 && text.size() - start < 4 && is_continuation_byte(text[start - 1])) --start;
  if (start == 0) return;
  const auto lead = static_cast<unsigned char>(text[start - 1]);
  const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (text.size() - (start - 1) < length) text.resize(start - 1);
}

// Fills `text` from `fd`, from `filled` up to its size; the bytes it then
// holds.
std::optional<std::size_t> read_into(int fd, std::string& text, std::size_t filled) {
  while (filled < text.size()) {
    const ssize_t got = ::read(fd, text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  return filled;
}

}  // namespace

std::optional<MemoryFileRead> read_memory_file(const fs::path& file, const fs::path& memory_home) {
  // Non-blocking, so a FIFO put in a file's place cannot stall the reader.
  data_folder::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY));
  if (!in.valid() && errno == ENOENT) return MemoryFileRead{};
  struct stat info{};
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1) return std::nullopt;
  if (!lies_in_memory_home(in.get(), file, memory_home)) return std::nullopt;
  MemoryFileRead read;
  read.file_bytes = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // One byte past the bound tells a file that ends there from a longer
  // one; a file that grew since its size was taken is read on, never past
  // the bound.
  constexpr std::size_t most = memory_file_read_bytes + 1;
  read.text.resize(static_cast<std::size_t>(std::min<std::uint64_t>(read.file_bytes, memory_file_read_bytes)) + 1);
  std::size_t filled = 0;
  for (;;) {
    std::optional<std::size_t> now = read_into(in.get(), read.text, filled);
    if (!now) return std::nullopt;
    const bool full = *now == read.text.size();
    filled = *now;
    if (!full || read.text.size() == most) break;
    read.text.resize(std::min(read.text.size() * 2, most));
  }
  read.cut = filled > memory_file_read_bytes;
  read.text.resize(std::min(filled, memory_file_read_bytes));
  if (read.cut) end_on_character(read.text);
  if (!json::is_valid_utf8(read.text)) return std::nullopt;
  return read;
}

std::string read_memory_file_text(const fs::path& file, const fs::path& memory_home) {
  std::optional<MemoryFileRead> read = read_memory_file(file, memory_home);
  return read ? std::move(read->text) : std::string();
}

std::optional<std::string> read_existing_memory_file_text(const fs::path& file, const fs::path& memory_home) {
  std::optional<MemoryFileRead> read = read_memory_file(file, memory_home);
  if (!read || read->cut) return std::nullopt;
  return std::move(read->text);
}

}  // namespace zelto::memory
