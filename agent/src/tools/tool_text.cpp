/*
 * Formats the status and caption text of a command and assembles JSON schema objects, with
 * schema_property supplying entries for the properties that object_schema wraps.
 */
#include "agent/src/tools/tool_text.hpp"

#include "base/src/text/utf8.hpp"

namespace zelto::tools {

std::string append_status(std::string text, std::string_view status) {
  // Skips the separator, so a status on its own does not start with blank lines.
  if (text.empty()) return std::string(status);
  text += "\n\n";
  text += status;
  return text;
}

std::string command_summary(std::string_view command) {
  // Without a line feed, find gives npos and substr keeps the whole command.
  std::string_view first = command.substr(0, command.find('\n'));
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  return "$ " + text::truncate_chars(first, 60);
}

json::Value schema_property(std::string_view type, std::string_view description) {
  json::Object property;
  property.set("type", json::Value(type));
  if (!description.empty()) property.set("description", json::Value(description));
  return property;
}

json::Value object_schema(json::Object properties, json::Array required) {
  json::Object schema;
  schema.set("type", "object");
  schema.set("properties", std::move(properties));
  schema.set("required", std::move(required));
  return schema;
}

}  // namespace zelto::tools
