#include "runner/src/bots/memory/markdown_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/folders.hpp"
#include "runner/src/state/data_folder/system_error.hpp"

namespace zelto::memory {
namespace {

using data_folder::last_system_error;

MemoryEditStatus io_failure(const Error& error) { return memory_io_error(error); }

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
  if (written.ok() && ::fsync(out.get()) != 0) written = fail(last_system_error());
  if (written.ok()) written = out.close();
  if (!written.ok()) {
    // A part-written temporary is of no use to anyone.
    ::unlink(temporary.c_str());
    return io_failure(written.error());
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) return io_failure(last_system_error());
  if (Status flushed = data_folder::flush_folder(folder); !flushed.ok()) return io_failure(flushed.error());
  return std::monostate{};
}

}  // namespace zelto::memory
