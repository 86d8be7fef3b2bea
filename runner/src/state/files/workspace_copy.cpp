/*
 * Copies a stored attachment into a working folder under a cleaned-up name. The id is checked
 * first, an existing copy ends the work early, and otherwise the bytes are streamed, with a size
 * bound, into an atomic write. Callers get a path or nothing; the reason for a failed copy goes
 * only to the log.
 */
#include "runner/src/state/files/workspace_copy.hpp"

#include <sys/stat.h>

#include "base/src/base/log.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/files/file_copy.hpp"
#include "runner/src/state/files/safe_names.hpp"
#include "runner/src/state/files/stored_files.hpp"

namespace zelto::files {
namespace {

constexpr std::string_view log_target = "zelto::files";
constexpr std::string_view copying_text = "copying an attachment into the workspace";

bool is_regular_file_here(const std::filesystem::path& path) {
  struct stat status{};
  return ::lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

Status copy_stored_file(const std::filesystem::path& source, const std::filesystem::path& target) {
  // The source is opened before the write begins, so a source that cannot be opened leaves the
  // target untouched.
  const process::UniqueFd from =
      ZELTO_TRY(open_regular_file_to_copy(source, LastLink::refuse, [] { return Error("not a regular file"); }));
  // The message states the size in words while the bound comes from max_attachment_size, so the
  // two have to change together.
  const CopyLimit limit{chat::max_attachment_size, [] { return Error("it is larger than 100 MB"); }};
  return data_folder::write_file_atomically_with(target, [&](int to) -> Status {
    // An error in the copy returns from the lambda, which makes the atomic write fail instead of
    // putting a partial file in place.
    ZELTO_TRY(copy_file_bytes(from.get(), to, limit));
    return ok_status();
  });
}

}  // namespace

std::string workspace_file_name(std::string_view name) {
  const std::string safe = safe_file_name(name);
  // rest is a view into safe, so safe must live until the return statement copies the remainder
  // into a new string.
  std::string_view rest = text::trim_unicode(safe);
  // Dots and blanks may alternate, so one loop strips both: ". .env" loses a dot, a blank and a
  // dot and becomes "env".
  while (!rest.empty()) {
    if (rest.front() == '.') {
      rest.remove_prefix(1);
      continue;
    }
    const text::Utf8Char first = text::decode_utf8_at(rest, 0);
    // An invalid byte ends the stripping and stays in the name.
    if (!text::is_unicode_white_space(first.code_point) || !first.valid) break;
    rest.remove_prefix(first.length);
  }
  return rest.empty() ? std::string("file") : std::string(rest);
}

std::optional<std::filesystem::path> copy_attachment_to_workspace(const std::filesystem::path& home,
                                                                  const chat::Attachment& attachment,
                                                                  const std::filesystem::path& working_folder) {
  const auto source = stored_file_path(home, attachment.id);
  if (!source || !is_regular_file_here(*source)) return std::nullopt;
  // The id becomes a folder name here, which is sound only because stored_file_path accepted it
  // above; the free-form name goes through workspace_file_name instead.
  const std::filesystem::path target =
      working_folder / "attachments" / attachment.id / workspace_file_name(attachment.name);
  if (is_regular_file_here(target)) return target;
  if (const Status copied = copy_stored_file(*source, target); !copied) {
    log::warn(log_target, copying_text, {{"error", copied.error()}, {"name", attachment.name}});
    return std::nullopt;
  }
  return target;
}

}  // namespace zelto::files
