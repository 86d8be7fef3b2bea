/*
 * Converts compaction records, single or as a list, to and from JSON by the `fields` description;
 * the readers hand back a `Result`, which callers must check before use.
 */
#include "runner/src/state/records/chat/compaction.hpp"

namespace zelto::chat {

void write_compaction_json(std::string& out, const Compaction& compaction) { json::append_json(out, compaction); }

json::Value write_compaction_value(const Compaction& compaction) { return json::to_value(compaction); }

Result<Compaction> read_compaction_json(std::string_view text) { return json::from_json<Compaction>(text); }

Result<std::vector<Compaction>> read_compaction_list_json(std::string_view text) {
  return json::from_json<std::vector<Compaction>>(text);
}

}  // namespace zelto::chat
