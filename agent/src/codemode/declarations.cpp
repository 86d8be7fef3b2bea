/*
 * Converts JSON Schemas to TypeScript text by recursive descent. schema_to_typescript picks a
 * branch by keyword, and the helpers for references, intersections, objects and arrays call back
 * into it for nested schemas. One TypeScriptContext travels through a whole conversion, so its
 * reference guard and expansion count cover every level; it only points at its root schema, which
 * must outlive it. tool_input_type and tool_output_type start their own contexts, and the
 * declaration functions wrap the two types into a method signature and a fenced block. Anything
 * that cannot be expressed comes back as "unknown", which callers also test for.
 */
#include "agent/src/codemode/declarations.hpp"

#include <algorithm>

#include "agent/src/tool/tool.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::codemode {
namespace {

// Compared as well as printed: all_of_type drops it, union_type_text lets it absorb the whole
// union, and tool_output_type writes a bare CallToolResult for it. A changed spelling must reach
// all of them, including the literal "unknown[]" in array_type_text.
constexpr std::string_view kUnknown = "unknown";
constexpr std::string_view kIndent = "  ";

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool starts_identifier(char c) { return is_ascii_letter(c) || c == '_' || c == '$'; }
bool continues_identifier(char c) { return starts_identifier(c) || is_ascii_digit(c); }

// Gives null for a schema that is not an object, so boolean schemas such as `true` can be probed
// without a check at each call.
const json::Value* member(const json::Value& schema, std::string_view key) {
  return schema.is_object() ? schema.find(key) : nullptr;
}

// Replaced text is not scanned again. `from` must not be empty: an empty match would leave `start`
// where it is and the loop would not end.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(from, start);
    if (at == std::string_view::npos) break;
    out.append(text.substr(start, at - start));
    out.append(to);
    start = at + from.size();
  }
  out.append(text.substr(start));
  return out;
}

// Lines split at "\n", a "\r" before each break dropped.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into `text`, which must outlive them. There is at least one: "" gives one
  // empty line, and "a\n" gives "a" and an empty line. A "\r" at the very end of the text stays,
  // as no break follows it.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find('\n', start);
    std::string_view line = text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (at != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return lines;
}

bool has_text(const json::Value* value) {
  return value != nullptr && value->is_string() && !text::trim_unicode(value->as_string()).empty();
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes are undone first, then "~1", then "~0". The last two must keep this order: "~01"
// stands for "~1", but replacing "~0" first would make "~1" of it and then "/".
std::string decode_pointer_segment(std::string_view segment) {
  std::string decoded;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    // Both hex digits must lie inside the segment. An incomplete or malformed escape is copied as
    // it stands, so "100%" and "%zz" stay unchanged.
    if (segment[i] == '%' && i + 2 < segment.size()) {
      int high = hex_digit(segment[i + 1]);
      int low = hex_digit(segment[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(segment[i]);
  }
  return replace_all(replace_all(decoded, "~1", "/"), "~0", "~");
}

std::string ref_type(const std::string& reference, TypeScriptContext& context) {
  // Two guards bound the recursion. A reference met inside its own expansion becomes "unknown", so
  // an object whose `next` is "#" gives `{ next?: { next?: unknown; }; }`. The count is not
  // lowered afterwards, so one conversion expands at most 32 references, however they are spread.
  if (context.expanding.contains(reference) || context.expansions >= kMaxRefExpansions) return std::string(kUnknown);
  if (reference != "#" && !reference.starts_with("#/")) return std::string(kUnknown);
  const json::Value* target = resolve_local_ref(context, reference);
  if (target == nullptr || !(target->is_object() || target->is_bool())) return std::string(kUnknown);
  ++context.expansions;
  context.expanding.insert(reference);
  std::string type = schema_to_typescript(*target, context);
  // Removed once its expansion is finished, so that a sibling property may expand the same
  // reference again; only nesting counts as a cycle.
  context.expanding.erase(reference);
  return type;
}

// An "unknown" part narrows nothing in an intersection and is left out. If no part remains, or
// there were none, the result is "unknown".
std::string all_of_type(const json::Array& members, TypeScriptContext& context) {
  std::vector<std::string> kept;
  for (const json::Value& part : members) {
    std::string type = schema_to_typescript(part, context);
    if (type != kUnknown) kept.push_back(std::move(type));
  }
  if (kept.empty()) return std::string(kUnknown);
  std::string out;
  for (const std::string& type : kept) {
    if (!out.empty()) out += " & ";
    // "&" binds tighter than "|", so "A | B" with "C" must become "(A | B) & C". The test looks at
    // the text alone, so an object with a union inside it is wrapped too, which does not change
    // its meaning.
    if (type.find(" | ") != std::string::npos) {
      out += "(" + type + ")";
    } else {
      out += type;
    }
  }
  return out;
}

// Handles a single "type" name. TypeScript has no integer type, so "integer" shares "number"; a
// name not listed here gives "unknown".
std::string named_type(const json::Value& schema, std::string_view name, TypeScriptContext& context) {
  if (name == "string") return "string";
  if (name == "number" || name == "integer") return "number";
  if (name == "boolean") return "boolean";
  if (name == "null") return "null";
  if (name == "array") return array_type_text(schema, context);
  if (name == "object") return object_type_text(schema, context);
  return std::string(kUnknown);
}

// Recognizes an MCP result by two declared properties: `content`, an array with object items, and
// a boolean `isError`. Both are needed. The schema's own "type" and "required" are not consulted.
bool describes_mcp_result(const json::Value& schema) {
  const json::Value* properties = member(schema, "properties");
  if (properties == nullptr || !properties->is_object()) return false;
  const json::Value* content = properties->find("content");
  const json::Value* is_error = properties->find("isError");
  if (content == nullptr || is_error == nullptr) return false;
  const json::Value* content_type = member(*content, "type");
  const json::Value* items = member(*content, "items");
  const json::Value* items_type = items != nullptr ? member(*items, "type") : nullptr;
  const json::Value* error_type = member(*is_error, "type");
  auto is = [](const json::Value* value, std::string_view text) {
    return value != nullptr && value->is_string() && value->as_string() == text;
  };
  return is(content_type, "array") && is(items_type, "object") && is(error_type, "boolean");
}

// A blank is only noted when met and written ahead of the next other character. Leading and
// trailing white space thus vanish, and a run inside becomes one space. Invalid UTF-8 does not
// count as white space and is copied through.
std::string collapse_white_space(std::string_view text) {
  std::string out;
  bool pending_blank = false;
  std::size_t at = 0;
  while (at < text.size()) {
    text::Utf8Char c = text::decode_utf8_at(text, at);
    if (c.valid && text::is_unicode_white_space(c.code_point)) {
      pending_blank = !out.empty();
    } else {
      if (pending_blank) out.push_back(' ');
      pending_blank = false;
      out.append(text.substr(at, c.length));
    }
    at += c.length;
  }
  return out;
}

}  // namespace

const json::Value& plain_string_schema() {
  static const json::Value schema = json::Object{{"type", "string"}};
  return schema;
}

// The first keyword that applies decides and its siblings are ignored: with both "const" and
// "type", only the constant is written. The order is "$ref", "const", "enum", "anyOf", "oneOf",
// "allOf", "type", then a guess from the remaining keywords. `true` and `{}` accept anything and
// give "unknown"; `false` gives "never".
std::string schema_to_typescript(const json::Value& schema, TypeScriptContext& context) {
  if (schema.is_bool()) return schema.as_bool() ? std::string(kUnknown) : "never";
  if (!schema.is_object() || schema.as_object().empty()) return std::string(kUnknown);
  if (const json::Value* reference = schema.find("$ref"); reference != nullptr && reference->is_string()) {
    return ref_type(reference->as_string(), context);
  }
  if (const json::Value* constant = schema.find("const")) return json_literal_text(*constant);
  if (const json::Value* values = schema.find("enum"); values != nullptr && values->is_array()) {
    std::vector<std::string> types;
    for (const json::Value& value : values->as_array()) types.push_back(json_literal_text(value));
    return union_type_text(std::move(types));
  }
  // "oneOf" is written as a plain union, since TypeScript has no union that demands exactly one
  // match. A value that is not an array is passed over and later keywords get their turn.
  for (std::string_view keyword : {"anyOf", "oneOf"}) {
    const json::Value* members = schema.find(keyword);
    if (members == nullptr || !members->is_array()) continue;
    std::vector<std::string> types;
    for (const json::Value& part : members->as_array()) types.push_back(schema_to_typescript(part, context));
    return union_type_text(std::move(types));
  }
  if (const json::Value* members = schema.find("allOf"); members != nullptr && members->is_array()) {
    return all_of_type(members->as_array(), context);
  }
  if (const json::Value* type = schema.find("type")) {
    if (type->is_string()) return named_type(schema, type->as_string(), context);
    if (!type->is_array()) return std::string(kUnknown);
    std::vector<std::string> types;
    for (const json::Value& name : type->as_array()) {
      // Each listed name is converted as the whole schema with just that one type, so "array" and
      // "object" still find their "items" and "properties". `["string", "null"]` gives `string |
      // null`.
      json::Value copy = schema;
      copy.as_object().set("type", name);
      types.push_back(schema_to_typescript(copy, context));
    }
    return union_type_text(std::move(types));
  }
  // Without "type" the shape is inferred from the keywords present. A schema holding only
  // "required" is taken for an object and gives `{ [key: string]: unknown; }`.
  if (schema.find("properties") || schema.find("additionalProperties") || schema.find("required")) {
    return object_type_text(schema, context);
  }
  if (schema.find("items") || schema.find("prefixItems")) return array_type_text(schema, context);
  return std::string(kUnknown);
}

// Returns a pointer into the root schema. "#" alone has no segments and yields the root itself.
// Only object members are followed: a missing key or a step into any other value gives null, which
// ref_type turns into "unknown".
const json::Value* resolve_local_ref(const TypeScriptContext& context, std::string_view reference) {
  while (!reference.empty() && reference.front() == '#') reference.remove_prefix(1);
  const json::Value* current = context.root;
  std::size_t start = 0;
  while (start <= reference.size()) {
    std::size_t at = reference.find('/', start);
    std::string_view segment =
        reference.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start);
    if (!segment.empty()) {
      if (!current->is_object()) return nullptr;
      current = current->find(decode_pointer_segment(segment));
      if (current == nullptr) return nullptr;
    }
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return current;
}

// Duplicates are found by comparing text, and the first occurrence keeps its place: string, null,
// string gives "string | null". One "unknown" makes the whole union "unknown", and an empty list
// gives "never", as for an empty "enum".
std::string union_type_text(std::vector<std::string> types) {
  std::vector<std::string> unique;
  for (std::string& type : types) {
    if (std::find(unique.begin(), unique.end(), type) == unique.end()) unique.push_back(std::move(type));
  }
  if (unique.empty()) return "never";
  std::string out;
  for (const std::string& type : unique) {
    if (type == kUnknown) return std::string(kUnknown);
    if (!out.empty()) out += " | ";
    out += type;
  }
  return out;
}

// Compact JSON for a string, number, boolean or null is also a valid TypeScript literal type,
// quotes included.
std::string json_literal_text(const json::Value& value) { return json::write_compact(value); }

// Names outside the plain ASCII identifier form are written as JSON strings, so `user-id` becomes
// `"user-id"`. The empty test must come first because front() needs a character.
std::string property_key_text(std::string_view name) {
  bool plain = !name.empty() && starts_identifier(name.front()) &&
               std::all_of(name.begin() + 1, name.end(), continues_identifier);
  return plain ? std::string(name) : json::write_compact(json::Value(name));
}

// A single "items" schema wins, even beside "prefixItems". The `Array<...>` form needs no
// parentheses around a union element. Otherwise a non-empty "prefixItems", then a non-empty
// "items" list, becomes a tuple.
std::string array_type_text(const json::Value& schema, TypeScriptContext& context) {
  const json::Value* items = schema.find("items");
  if (items != nullptr && !items->is_array()) return "Array<" + schema_to_typescript(*items, context) + ">";
  auto tuple = [&](const json::Array& members) {
    std::string out = "[";
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i > 0) out += ", ";
      out += schema_to_typescript(members[i], context);
    }
    return out + "]";
  };
  const json::Value* prefix = schema.find("prefixItems");
  if (prefix != nullptr && prefix->is_array() && !prefix->as_array().empty()) return tuple(prefix->as_array());
  // A non-null `items` is known to be an array here, because every other kind returned above;
  // as_array() relies on that.
  if (items != nullptr && !items->as_array().empty()) return tuple(items->as_array());
  return "unknown[]";
}

// Builds all member texts first, then chooses the layout. Without any described property it is one
// line, such as `{ id: string; url?: string; }`; otherwise each member gets its own line below its
// description.
std::string object_type_text(const json::Value& schema, TypeScriptContext& context) {
  const json::Value* properties = schema.find("properties");
  const json::Value* required = schema.find("required");
  std::unordered_set<std::string> required_names;
  if (required != nullptr && required->is_array()) {
    for (const json::Value& name : required->as_array()) {
      if (name.is_string()) required_names.insert(name.as_string());
    }
  }
  struct Member {
    const json::Value* schema;
    std::string text;
  };
  std::vector<Member> members;
  if (properties != nullptr && properties->is_object()) {
    for (const auto& [name, property] : properties->as_object()) {  // kept in ascending byte order
      std::string text = property_key_text(name);
      if (!required_names.contains(name)) text += "?";
      text += ": " + schema_to_typescript(property, context) + ";";
      members.push_back({&property, std::move(text)});
    }
  }
  // Absent "additionalProperties" adds an index signature only when there are no properties.
  // `true` adds it in every case, `false` in none, and a schema gives the signature its type. With
  // no properties and `false` the result is "{}".
  std::optional<std::string> index;
  const json::Value* additional = schema.find("additionalProperties");
  if (additional == nullptr) {
    if (members.empty()) index = "[key: string]: unknown;";
  } else if (additional->is_bool()) {
    if (additional->as_bool()) index = "[key: string]: unknown;";
  } else {
    index = "[key: string]: " + schema_to_typescript(*additional, context) + ";";
  }
  if (members.empty() && !index) return "{}";
  bool described = std::any_of(members.begin(), members.end(),
                               [](const Member& m) { return has_text(member(*m.schema, "description")); });
  if (!described) {
    std::string out = "{";
    for (const Member& m : members) out += " " + m.text;
    if (index) out += " " + *index;
    return out + " }";
  }
  std::string out = "{";
  // Nested member texts were laid out as if at the left margin, so each break inside them gets one
  // more indent; every level adds its own two spaces. Description lines each get their own "//",
  // which keeps a text of several lines inside comments.
  for (const Member& m : members) {
    if (const json::Value* description = member(*m.schema, "description");
        description != nullptr && description->is_string()) {
      for (std::string_view line : split_lines(text::trim_unicode(description->as_string()))) {
        line = text::trim_unicode(line);
        if (!line.empty()) out += "\n" + std::string(kIndent) + "// " + std::string(line);
      }
    }
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    out += "\n" + std::string(kIndent) + replace_all(m.text, "\n", "\n" + std::string(kIndent));
#pragma GCC diagnostic pop
  }
  if (index) out += "\n" + std::string(kIndent) + *index;
  return out + "\n}";
}

std::string tool_input_type(const json::Value& parameters, std::size_t limit) {
  TypeScriptContext context(parameters);
  std::string type = schema_to_typescript(parameters, context);
  // A type over the limit is replaced as a whole, since one cut in the middle would not be
  // readable TypeScript.
  if (text::utf8_prefix_length(type, limit) < type.size()) return std::string(kUnknown);
  return type;
}

// Tells three cases apart: no value when the schema is not an MCP result, the schema of
// `structuredContent` when it is declared, and `true` for an MCP result that leaves that part
// open.
std::optional<json::Value> call_tool_result_part(const json::Value& output_schema) {
  if (!describes_mcp_result(output_schema)) return std::nullopt;
  // The "properties" lookup needs no null check: describes_mcp_result has just found it to be an
  // object.
  const json::Value* structured = output_schema.find("properties")->find("structuredContent");
  if (structured != nullptr && (structured->is_object() || structured->is_bool())) return *structured;
  // Built in place: g++ 12 sees a move of a temporary Value as reading
  // alternatives it does not hold.
  return std::optional<json::Value>(std::in_place, true);
}

std::string tool_output_type(const json::Value* output_schema) {
  if (output_schema == nullptr) return std::string(kUnknown);
  if (std::optional<json::Value> part = call_tool_result_part(*output_schema)) {
    // The context points into `part`, which therefore has to live until the conversion is done. An
    // open part gives "unknown" and so the bare name, for which the type parameter's default
    // applies.
    TypeScriptContext context(*part);
    std::string type = schema_to_typescript(*part, context);
    return type == kUnknown ? "CallToolResult" : "CallToolResult<" + type + ">";
  }
  TypeScriptContext context(*output_schema);
  return schema_to_typescript(*output_schema, context);
}

// The limit applies to the arguments only; the result type is written in full. A tool `get-item`
// with one required string `id` and a string result gives `get_item(args: { id: string; }):
// Promise<string>;`.
std::string tool_method_declaration(std::string_view name, const json::Value* parameters,
                                    const json::Value* output_schema, std::size_t limit) {
  std::string input = parameters != nullptr ? tool_input_type(*parameters, limit) : std::string(kUnknown);
  return to_js_identifier(name) + "(args: " + input + "): Promise<" + tool_output_type(output_schema) + ">;";
}

std::string tool_declaration_text(std::string_view name, std::string_view description, const json::Value& parameters,
                                  const json::Value& output_schema) {
  std::string method = tool_method_declaration(name, &parameters, &output_schema, kDeclarationArgumentLimit);
  std::string out(text::trim_unicode(description));
  out += "\n\ncodemode tool declaration:\n```ts\ndeclare const tools: { ";
  out += method;
  out += " };\n```";
  return out;
}

std::string declaration_of(const agent::Tool& tool) {
  std::optional<json::Value> output = tool.output_schema();
  return tool_declaration_text(tool.name(), tool.description(), tool.parameters(),
                               output ? *output : plain_string_schema());
}

// The short form lists just the property names, with "?" on those not required. MCP results are
// kept out of it, so they appear as CallToolResult, as does their type in a declaration.
std::string output_type_summary(const json::Value& output_schema) {
  const json::Value* type = member(output_schema, "type");
  const json::Value* properties = member(output_schema, "properties");
  if (type != nullptr && type->is_string() && type->as_string() == "object" && properties != nullptr &&
      properties->is_object() && !describes_mcp_result(output_schema)) {
    std::unordered_set<std::string> required_names;
    if (const json::Value* required = output_schema.find("required"); required != nullptr && required->is_array()) {
      for (const json::Value& name : required->as_array()) {
        if (name.is_string()) required_names.insert(name.as_string());
      }
    }
    std::string names;
    for (const auto& [name, property] : properties->as_object()) {
      if (!names.empty()) names += ", ";
      names += name;
      if (!required_names.contains(name)) names += "?";
    }
    return "{ " + names + " }";
  }
  return collapse_white_space(tool_output_type(&output_schema));
}

std::string doc_comment_text(std::string_view text, std::string_view indent) {
  std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty()) return {};
  std::string escaped = replace_all(trimmed, "*/", "*\\/");
  std::vector<std::string_view> lines = split_lines(escaped);
  std::string ind(indent);
  if (lines.size() == 1) return ind + "/** " + std::string(lines.front()) + " */\n";
  std::string out = ind + "/**\n";
  for (std::string_view line : lines) out += line.empty() ? ind + " *\n" : ind + " * " + std::string(line) + "\n";
  return out + ind + " */\n";
}

// Each character gives exactly one output character, so a multi-byte UTF-8 character becomes a
// single "_". A digit is refused only in first place: "2fa-code" gives "_fa_code".
std::string to_js_identifier(std::string_view name) {
  if (name.empty()) return "_";
  std::string out;
  std::size_t at = 0;
  while (at < name.size()) {
    text::Utf8Char c = text::decode_utf8_at(name, at);
    char byte = name[at];
    bool keep = c.length == 1 && (out.empty() ? starts_identifier(byte) : continues_identifier(byte));
    out.push_back(keep ? byte : '_');
    at += c.length;
  }
  return out;
}

// Order and duplicates are kept. "codemode" is matched against the raw name, before conversion.
std::vector<std::string> tool_identifiers(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    if (name != "codemode") out.push_back(to_js_identifier(name));
  }
  return out;
}

}  // namespace zelto::codemode
