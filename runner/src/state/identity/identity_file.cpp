/*
 * Converts the identity record to and from JSON text and keeps it in a file, with reading and
 * writing built on the same text functions.
 */
#include "runner/src/state/identity/identity_file.hpp"

#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::identity {

std::string identity_file_json(const IdentityFile& file) { return json::to_json_pretty(file); }

Result<IdentityFile> read_identity_file_json(std::string_view text) {
  // Checked before parsing, so text that does not start as an object gets an error naming the
  // file.
  if (!data_folder::starts_with_object(text)) return fail("identity.json does not hold an object");
  return json::from_json<IdentityFile>(text);
}

data_folder::CheckedFile<IdentityFile> read_identity_file(const std::filesystem::path& path) {
  // Passing the parser in gives file contents the same object check as text read directly.
  return data_folder::read_checked_json_file<IdentityFile>(path, &read_identity_file_json);
}

Status write_identity_file(const std::filesystem::path& path, const IdentityFile& file) {
  return data_folder::write_file_atomically(path, identity_file_json(file));
}

}  // namespace zelto::identity
