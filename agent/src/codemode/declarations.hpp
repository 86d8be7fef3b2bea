// The TypeScript text that tells a model what a script may call: a JSON
// Schema as a TypeScript type, one tool's declaration, a one-line summary of
// a tool's result, JSDoc comments and tool names as JavaScript identifiers.
// The text is read by a model, not compiled; the same schema always gives
// the same characters, and nothing here fails: whatever cannot be expressed
// becomes "unknown".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/src/json/value.hpp"

namespace zelto::agent {
class Tool;
}

namespace zelto::codemode {

inline constexpr std::uint32_t kMaxRefExpansions = 32;
inline constexpr std::size_t kDeclarationArgumentLimit = 16000;

// The state of one conversion: the schema local `$ref`s resolve against,
// the references being expanded (the cycle guard) and the expansions made.
struct TypeScriptContext {
  explicit TypeScriptContext(const json::Value& root) : root(&root) {}
  const json::Value* root;
  std::unordered_set<std::string> expanding;
  std::uint32_t expansions = 0;
};

std::string schema_to_typescript(const json::Value& schema, TypeScriptContext& context);

// The type of a tool's arguments, or "unknown" when it is longer than
// `limit` characters.
std::string tool_input_type(const json::Value& parameters, std::size_t limit);
// The type a tool's call resolves to; "unknown" without a schema.
std::string tool_output_type(const json::Value* output_schema);
// The structured part of an output schema that describes an MCP tool result.
std::optional<json::Value> call_tool_result_part(const json::Value& output_schema);

// "{identifier}(args: {type}): Promise<{type}>;"
std::string tool_method_declaration(std::string_view name, const json::Value* parameters,
                                    const json::Value* output_schema, std::size_t limit);
// The description, an empty line and the fenced `declare const tools` block.
std::string tool_declaration_text(std::string_view name, std::string_view description, const json::Value& parameters,
                                  const json::Value& output_schema);
// The declaration of a tool, a plain string result when it has no output
// schema.
std::string declaration_of(const agent::Tool& tool);
// "{ id, url? }" for a plain object result, else the result type on one line.
std::string output_type_summary(const json::Value& output_schema);

// A JSDoc block at `indent`, each line ending in a line break; empty for a
// blank text.
std::string doc_comment_text(std::string_view text, std::string_view indent);

// Every character that may not stand in an identifier becomes "_".
std::string to_js_identifier(std::string_view name);
// The identifiers of the names, leaving out "codemode".
std::vector<std::string> tool_identifiers(const std::vector<std::string>& names);

// The schema of a plain string, passed for a tool without an output schema.
const json::Value& plain_string_schema();

// Helpers of the converter.
std::string object_type_text(const json::Value& schema, TypeScriptContext& context);
std::string array_type_text(const json::Value& schema, TypeScriptContext& context);
std::string union_type_text(std::vector<std::string> types);
std::string json_literal_text(const json::Value& value);
std::string property_key_text(std::string_view name);
const json::Value* resolve_local_ref(const TypeScriptContext& context, std::string_view reference);

}  // namespace zelto::codemode
