#include "runner/src/bots/memory/memory_text.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/src/json/scalar_text.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"

namespace zelto::memory {

std::string read_memory_file_text(const std::filesystem::path& file) {
  return read_existing_memory_file_text(file).value_or(std::string());
}

std::optional<std::string> read_existing_memory_file_text(const std::filesystem::path& file) {
  // Non-blocking, so a FIFO put in a file's place cannot stall the reader.
  data_folder::FileDescriptor in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!in.valid() && errno == ENOENT) return std::string();
  struct stat info{};
  if (!in.valid() || ::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  for (;;) {
    if (filled == text.size()) text.resize(text.size() + 65536);
    const ssize_t got = ::read(in.get(), text.data() + filled, text.size() - filled);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  text.resize(filled);
  if (!json::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace zelto::memory
