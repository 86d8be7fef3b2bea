/*
 * Reads the files a client hands over, singly or as a list, from text or from a parsed value; the
 * parameter reader settles absent input first and then takes the list path.
 */
#include "runner/src/state/records/chat/outgoing_file.hpp"

namespace zelto::chat {

Result<OutgoingFile> read_outgoing_file_value(const json::Value& value) {
  return json::from_value<OutgoingFile>(value);
}

Result<OutgoingFile> read_outgoing_file_json(std::string_view text) { return json::from_json<OutgoingFile>(text); }

Result<std::vector<OutgoingFile>> read_outgoing_file_list_value(const json::Value& value) {
  return json::from_value<std::vector<OutgoingFile>>(value);
}

Result<std::vector<OutgoingFile>> read_outgoing_file_list_json(std::string_view text) {
  return json::from_json<std::vector<OutgoingFile>>(text);
}

Result<std::vector<OutgoingFile>> read_outgoing_files_param(const json::Value* param) {
  // The pointer is tested before is_null is called through it. An empty array passes this line and
  // goes to the list reader.
  if (!param || param->is_null()) return std::vector<OutgoingFile>{};
  return read_outgoing_file_list_value(*param);
}

}  // namespace zelto::chat
