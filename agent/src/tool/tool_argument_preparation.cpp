#include "agent/src/tool/tool_argument_preparation.hpp"

#include <set>
#include <string>
#include <utility>

#include "base/src/base/guarded.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/schema_coercion.hpp"

namespace zelto::agent {
namespace {

constexpr std::string_view kNotAnObject = "Tool arguments are not a JSON object: ";
constexpr std::string_view kLogTarget = "zelto_agent::tool";

// Whether this tool's unusable schema has not been logged yet. The same
// schema comes with every call of the tool, so once per name is enough; the
// set holds names only, and stops growing at a bound no real tool set
// reaches.
bool first_fail_open(std::string_view tool_name) {
  constexpr std::size_t kMaxNames = 4096;
  static Guarded<std::set<std::string, std::less<>>> logged;
  return logged.with_lock([&](std::set<std::string, std::less<>>& names) {
    if (names.size() >= kMaxNames || names.contains(tool_name)) return false;
    names.emplace(tool_name);
    return true;
  });
}

Result<json::Value> arguments_object(const json::Value& raw) {
  if (raw.is_null()) return json::Value(json::Object{});
  if (raw.is_object()) return raw;
  if (raw.is_string()) {
    auto parsed = json::parse(raw.as_string());
    if (parsed.ok() && parsed->is_object()) return std::move(*parsed);
    return fail(std::string(kNotAnObject) + raw.as_string());
  }
  return fail(std::string(kNotAnObject) + json::write_compact(raw));
}

}  // namespace

Result<json::Value> prepare_tool_arguments(const Tool& tool, const json::Value& raw_arguments) {
  json::Value arguments = ZELTO_TRY(arguments_object(raw_arguments));
  json::Value prepared = tool.prepare_arguments(std::move(arguments));
  return validate_tool_arguments(tool.name(), tool.parameters(), prepared);
}

Result<json::Value> validate_tool_arguments(std::string_view tool_name, const json::Value& schema,
                                            const json::Value& arguments) {
  json::Value working = arguments;
  remove_optional_nulls(working, schema);
  // One compile serves the coercion's branch checks and the validation.
  auto validator = json_schema::Validator::compile(schema);
  const json_schema::Validator* compiled = validator.ok() ? &*validator : nullptr;
  working = coerce_to_schema(std::move(working), schema, schema, compiled);
  if (compiled == nullptr) {
    // Fail open: the tool checks the arguments it needs itself, and the
    // model is not told about a schema it cannot mend.
    if (log::enabled(log::Level::debug, kLogTarget) && first_fail_open(tool_name)) {
      log::debug(kLogTarget, "tool schema does not compile; arguments pass unvalidated",
                 {{"tool", tool_name}, {"error", validator.error()}});
    }
    return working;
  }
  std::vector<json_schema::ValidationError> errors = compiled->validate(working);
  if (errors.empty()) return working;
  std::string text = "Validation failed for tool \"";
  text += tool_name;
  text += "\":\n";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i > 0) text += '\n';
    text += "  - ";
    text += validation_error_path(errors[i]);
    text += ": ";
    text += errors[i].message;
  }
  text += "\n\nReceived arguments:\n";
  json::append_pretty(text, arguments);
  return fail(std::move(text));
}

std::string validation_error_path(const json_schema::ValidationError& error) {
  std::string path;
  auto add = [&](std::string_view piece) {
    if (piece.empty()) return;
    if (!path.empty()) path += '.';
    path += piece;
  };
  std::string_view pointer = error.instance_pointer;
  while (!pointer.empty()) {
    std::size_t slash = pointer.find('/');
    add(pointer.substr(0, slash));
    if (slash == std::string_view::npos) break;
    pointer.remove_prefix(slash + 1);
  }
  if (error.missing_property) add(*error.missing_property);
  return path.empty() ? "root" : path;
}

}  // namespace zelto::agent
