/*
 * Builds the paths of stored attachments and writes the files there. The name check sits in the
 * two path builders, and the other functions take their paths from them, so a refused name fails
 * before any file is touched. A write goes through start, fill and commit: the bytes go into a
 * pending file, and the commit puts them in place and then removes the cached image.
 */
#include "runner/src/state/files/stored_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "runner/src/state/data_folder/file_descriptor.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/records/chat/plain_file_name.hpp"

namespace zelto::files {

Result<std::filesystem::path> stored_file_path(const std::filesystem::path& home, std::string_view name) {
  if (!chat::is_plain_file_name(name)) return fail(std::string(invalid_attachment_id_text));
  return data_folder::files_folder_path(home) / name;
}

Result<std::filesystem::path> inline_image_cache_path(const std::filesystem::path& home, std::string_view id) {
  if (!chat::is_plain_file_name(id)) return fail(std::string(invalid_attachment_id_text));
  // The suffix follows the whole id, extension included: "a.png" gives "a.png.inline.json".
  return data_folder::files_folder_path(home) / (std::string(id) + std::string(inline_cache_suffix));
}

bool stored_file_exists(const std::filesystem::path& home, std::string_view name) {
  auto path = stored_file_path(home, name);
  if (!path) return false;
  struct stat status{};
  // lstat looks at a link itself, where stat would report the file it points to and let the link
  // pass.
  return ::lstat(path->c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Status write_stored_file(const std::filesystem::path& home, std::string_view name, std::string_view bytes) {
  return write_stored_file_with(home, name, [bytes](int fd) { return data_folder::write_all(fd, bytes); });
}

Status write_stored_file_with(const std::filesystem::path& home, std::string_view name,
                              const data_folder::TemporaryWriter& write) {
  data_folder::PendingFile pending = ZELTO_TRY(start_stored_file(home, name));
  // A failed write returns before the commit, so the stored file and its cached image stay as they
  // were.
  ZELTO_TRY_STATUS(write(pending.fd()));
  return commit_stored_file(home, name, pending);
}

Result<data_folder::PendingFile> start_stored_file(const std::filesystem::path& home, std::string_view name) {
  return data_folder::PendingFile::create(ZELTO_TRY(stored_file_path(home, name)));
}

Status commit_stored_file(const std::filesystem::path& home, std::string_view name, data_folder::PendingFile& pending) {
  // A failed commit returns here too, which keeps the cache beside the old bytes it was made from.
  ZELTO_TRY_STATUS(pending.commit());
  // Dropped after the rename, so the next preparation reads the new bytes
  // (a file without a cache, the usual case, has nothing to drop).
  ::unlink(ZELTO_TRY(inline_image_cache_path(home, name)).c_str());
  return ok_status();
}

}  // namespace zelto::files
