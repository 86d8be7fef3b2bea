/*
 * Converts a machine record to and from JSON text; the path-based functions add the checked read
 * and the atomic write around those conversions.
 */
#include "runner/src/state/identity/machine_file.hpp"

#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::identity {

std::string machine_file_json(const MachineFile& file) { return json::to_json_pretty(file); }

Result<MachineFile> read_machine_file_json(std::string_view text) {
  if (!data_folder::starts_with_object(text)) return fail("machine.json does not hold an object");
  return json::from_json<MachineFile>(text);
}

data_folder::CheckedFile<MachineFile> read_machine_file(const std::filesystem::path& path) {
  // The parser is passed in, so a file's content meets the same object check and field rules as
  // text parsed directly.
  return data_folder::read_checked_json_file<MachineFile>(path, &read_machine_file_json);
}

Status write_machine_file(const std::filesystem::path& path, const MachineFile& file) {
  return data_folder::write_file_atomically(path, machine_file_json(file));
}

}  // namespace zelto::identity
