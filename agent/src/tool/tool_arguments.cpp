/*
 * Reads argument text with readers ordered from strict to forgiving, and folds every failure into
 * an empty object.
 */
#include "agent/src/tool/tool_arguments.hpp"

#include <optional>
#include <string>
#include <utility>

#include "agent/src/model_json/json_repair.hpp"
#include "agent/src/model_json/lenient_json.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {

namespace {

// The first reader to give a value ends the search, even when that value is not an object: a text
// of 42 never reaches the lenient reader, and parse_tool_arguments turns it into {}.
std::optional<json::Value> first_value(std::string_view text) {
  if (Result<json::Value> strict = parse_json_repaired(text); strict.ok()) {
    return std::move(strict).value();
  }
  if (std::optional<json::Value> lenient = parse_lenient_json(text)) return lenient;
  return parse_lenient_json(escape_control_characters_in_strings(text));
}

}  // namespace

json::Value parse_tool_arguments(std::string_view text) {
  text = text::trim_unicode(text);
  if (text.empty()) return json::Object{};
  std::optional<json::Value> value = first_value(text);
  if (!value || !value->is_object()) return json::Object{};
  return std::move(*value);
}

}  // namespace zelto::agent
