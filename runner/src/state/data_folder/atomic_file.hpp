// Replacing a file whole, so that a reader in any process sees either the
// old content or the new one, also after a crash or a power cut.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::data_folder {

// The sibling temporary of `target` for process `pid` and number `n`: the
// last component with its extension (after its last ".", unless that dot
// starts the name) replaced by "tmp-{pid}-{n}", or that extension appended
// after a "." when it has none: settings.json -> settings.tmp-7-0,
// state.tar.gz -> state.tar.tmp-7-0, files -> files.tmp-7-0,
// .zelto -> .zelto.tmp-7-0.
std::filesystem::path temporary_path(const std::filesystem::path& target, std::uint64_t pid, std::uint64_t n);

// Creates the parent folders (create_folder_all), writes `bytes` to a new
// temporary sibling (temporary_path with this process's id and the next
// number of a process-wide counter; a name some earlier process left
// behind is skipped for the next number), private to the user (0600),
// flushes it to disk, renames it over `target` and flushes the folder. A
// failure is the system's error; the temporary is removed then, so no
// partial copy stays behind.
Status write_file_atomically(const std::filesystem::path& target, std::string_view bytes);

// The same, with the content streamed by `write` into the temporary's open
// descriptor, for a file too large to hold in memory; a failure of `write`
// is returned as it is, and the target is left as it was.
using TemporaryWriter = std::function<Status(int fd)>;
Status write_file_atomically_with(const std::filesystem::path& target, const TemporaryWriter& write);

// The same in steps, for content that arrives over time: create() makes
// the folders and the temporary (open for reading and writing), commit()
// flushes it, renames it over the target and flushes the folder. A
// temporary that is not committed is removed when its PendingFile goes.
class PendingFile {
 public:
  static Result<PendingFile> create(const std::filesystem::path& target);
  PendingFile(PendingFile&& other) noexcept;
  PendingFile& operator=(PendingFile&&) = delete;
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;
  ~PendingFile();

  int fd() const { return fd_; }
  Status commit();

 private:
  PendingFile(std::filesystem::path target, std::filesystem::path temporary, int fd);

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  bool settled_ = false;
};

// Makes a rename into `folder` durable. Folders on some file systems cannot
// be flushed; only a reported I/O error (the new name may be lost) fails.
Status flush_folder(const std::filesystem::path& folder);

// The whole file; the system's error when it cannot be read (missing, no
// permission, a folder).
Result<std::string> read_file_bytes(const std::filesystem::path& path);

// The same, with none when the file or a folder on its path is not there.
Result<std::optional<std::string>> read_file_if_present(const std::filesystem::path& path);

}  // namespace zelto::data_folder
