/*
 * Writes and reads the saved tool catalog as JSON text. The header's field tables hand each
 * server's `tools` to the codec here, which checks the elements one by one on reading and stops at
 * the first bad one. Writing adds no check of its own and leaves the work to the stock vector
 * codec.
 */
#include "runner/src/state/records/plugins/saved_catalog.hpp"

#include "base/src/json/record_messages.hpp"

namespace zelto::plugins {
namespace {

constexpr std::string_view tool_name = "name";
constexpr std::string_view tool_input_schema = "inputSchema";

bool read_tool(json::Reader& r, const json::Input& in, json::Value& out) {
  namespace text = json::record_text;
  if (!in.is_object()) return r.invalid_type(in, "struct Tool");
  bool has_name = false;
  bool has_schema = false;
  json::MemberCursor cursor(in);
  while (auto member = cursor.next()) {
    const bool is_name = member->name == tool_name;
    const bool is_schema = member->name == tool_input_schema;
    if (!is_name && !is_schema) continue;
    bool& seen = is_name ? has_name : has_schema;
    // Only the two needed keys are tracked: a second `name` fails at its own key, while other
    // members are skipped unexamined.
    if (seen) return r.fail(text::duplicate_field(member->name), member->key_last_byte);
    seen = true;
    if (is_name && !member->value.is_string()) return r.invalid_type(member->value, text::a_string);
    if (is_schema && !member->value.is_object()) return r.invalid_type(member->value, text::a_map);
  }
  // Checked after the loop because members may come in any order; when both are missing, `name` is
  // the one reported.
  if (!has_name) return r.fail(text::missing_field(tool_name), in.last_byte());
  if (!has_schema) return r.fail(text::missing_field(tool_input_schema), in.last_byte());
  // Copies the whole object, so members beyond the two checked ones survive.
  out = in.to_value();
  return true;
}

}  // namespace

bool McpToolListCodec::read(json::Reader& r, const json::Input& in, std::vector<json::Value>& out) {
  if (!in.is_array()) return r.invalid_type(in, json::record_text::a_sequence);
  out.clear();
  out.reserve(in.size());
  json::ElementCursor cursor(in);
  while (auto element = cursor.next()) {
    // The slot is added before the check, so a failed read leaves `out` partly filled.
    if (!read_tool(r, *element, out.emplace_back())) return false;
  }
  return true;
}

void McpToolListCodec::write(json::Writer& w, const std::vector<json::Value>& tools) {
  json::Codec<std::vector<json::Value>>::write(w, tools);
}

json::Value McpToolListCodec::to_value(const std::vector<json::Value>& tools) {
  return json::Codec<std::vector<json::Value>>::to_value(tools);
}

std::string serialize_saved_catalog(const SavedCatalog& catalog) { return json::to_json_pretty(catalog); }

Result<SavedCatalog> read_saved_catalog(std::string_view text) { return json::from_json<SavedCatalog>(text); }

}  // namespace zelto::plugins
