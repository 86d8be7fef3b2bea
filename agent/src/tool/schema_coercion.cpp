/*
 * Walks a JSON value and its schema side by side, either erasing optional nulls in place or
 * converting values toward the types the schema declares. Conversion goes through coerce_at, which
 * recurses into combined schemas, members and elements and hands single values to convert. One
 * BranchCheck is shared by the whole recursion to decide which `anyOf` or `oneOf` branch a value
 * fits. Both walks carry a depth that grows by one with each schema entered, and past the bound
 * they leave the value alone.
 */
#include "agent/src/tool/schema_coercion.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "base/src/json/write.hpp"
#include "base/src/json_schema/schema_ids.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

using json_schema::kMaxSchemaDepth;

bool declares(const std::vector<std::string_view>& types, std::string_view name) {
  return std::find(types.begin(), types.end(), name) != types.end();
}

bool has_type(const json::Value& value, std::string_view type) {
  if (type == "null") return value.is_null();
  if (type == "boolean") return value.is_bool();
  if (type == "integer") return value.is_integer();
  if (type == "number") return value.is_number();
  if (type == "string") return value.is_string();
  if (type == "array") return value.is_array();
  if (type == "object") return value.is_object();
  // An unknown type name matches no value, and convert has no conversion for it either.
  return false;
}

// Empty text is refused, so a lone sign does not pass as a number.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// An optional sign and decimal digits, within the signed 64-bit range.
std::optional<std::int64_t> integer_from_text(std::string_view text) {
  text = text::trim_unicode(text);
  // The sign is taken off by hand because from_chars accepts no leading plus, and no minus for an
  // unsigned target. Only one sign goes: "+-5" then fails the digit check.
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  if (!all_digits(text)) return std::nullopt;
  std::uint64_t magnitude = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The negative range reaches one further than the positive: "-9223372036854775808" is accepted,
  // while the same digits without the sign are refused.
  constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
  if (negative) {
    if (magnitude > kMaxMagnitude) return std::nullopt;
    // A magnitude of 2^63 has no positive signed counterpart to negate, so the minimum is returned
    // directly.
    return magnitude == kMaxMagnitude ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude >= kMaxMagnitude) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// An optional sign, digits with an optional fraction (".5" and "5." too)
// and an optional exponent; the value must be finite.
std::optional<double> number_from_text(std::string_view text) {
  text = text::trim_unicode(text);
  bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) text.remove_prefix(1);
  // The grammar is checked by hand first, because from_chars alone would also take "inf" and "nan"
  // and would stop quietly before trailing text.
  std::size_t at = 0;
  auto digits = [&] {
    std::size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at - start;
  };
  // Counts the digits on both sides of the point, so ".5" and "5." pass with one digit each and
  // "." fails with none.
  std::size_t mantissa = digits();
  if (at < text.size() && text[at] == '.') {
    ++at;
    mantissa += digits();
  }
  if (mantissa == 0) return std::nullopt;
  // from_chars gives the same range error for overflow and underflow, so the exponent's sign
  // decides: "1e-400" becomes 0 and "1e400" is refused.
  bool negative_exponent = false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) negative_exponent = text[at++] == '-';
    if (digits() == 0) return std::nullopt;
  }
  if (at != text.size()) return std::nullopt;
  double value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too small to hold is zero; too large is refused below.
    if (!negative_exponent) return std::nullopt;
    value = 0;
  } else if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  if (!std::isfinite(value)) return std::nullopt;
  return negative ? -value : value;
}

bool is_integer_zero(const json::Value& value) { return value.as_u64() == std::optional<std::uint64_t>(0); }

// Sets `out` to the value converted to `type` and answers true, or answers
// false when the value stays.
bool convert(const json::Value& value, std::string_view type, json::Value& out) {
  if (type == "null") {
    // `out` is written even when the answer is false, so a caller may use it only after true.
    out = json::Value();
    return (value.is_bool() && !value.as_bool()) || is_integer_zero(value) ||
           (value.is_string() && value.as_string().empty());
  }
  if (type == "integer" || type == "number") {
    if (value.is_null() || value.is_bool()) {
      out = json::Value(value.is_bool() && value.as_bool() ? 1 : 0);
      return true;
    }
    // A value that is already a number stays, also a fractional one where an integer is wanted:
    // nothing is rounded.
    if (!value.is_string()) return false;
    // The two targets read text differently: "5.0" is refused for an integer but becomes a float
    // for a number.
    if (type == "integer") {
      auto n = integer_from_text(value.as_string());
      if (n) out = json::Value(*n);
      return n.has_value();
    }
    auto d = number_from_text(value.as_string());
    if (d) out = json::Value(*d);
    return d.has_value();
  }
  if (type == "boolean") {
    if (value.is_null()) {
      out = json::Value(false);
      return true;
    }
    // Only 0 and 1 have a boolean meaning here; 2 or -1 stays and is left for validation to
    // report.
    auto n = value.as_u64();
    if (value.is_integer() && n && *n <= 1) {
      out = json::Value(*n == 1);
      return true;
    }
    if (value.is_string() && (value.as_string() == "true" || value.as_string() == "false")) {
      out = json::Value(value.as_string() == "true");
      return true;
    }
    return false;
  }
  if (type == "string") {
    if (value.is_null()) {
      out = json::Value("");
    } else if (value.is_bool()) {
      out = json::Value(value.as_bool() ? "true" : "false");
    } else if (value.is_number()) {
      out = json::Value(json::write_compact(value));
    } else {
      return false;
    }
    return true;
  }
  // "array" and "object" end here too: a string holding JSON text is not parsed into either.
  return false;
}

// Beyond the depth bound the answer is true, which makes remove_nulls_at keep the null rather than
// erase a member it could not judge.
bool accepts_null_at(const json::Value& schema, std::uint32_t depth) {
  if (!schema.is_object() || depth > kMaxSchemaDepth) return true;
  if (declares(declared_types(schema), "null")) return true;
  for (std::string_view keyword : {"anyOf", "oneOf"}) {
    const json::Value* branches = schema.find(keyword);
    if (branches == nullptr || !branches->is_array()) continue;
    for (const json::Value& branch : branches->as_array()) {
      if (accepts_null_at(branch, depth + 1)) return true;
    }
  }
  return schema.find("type") == nullptr && schema.find("anyOf") == nullptr && schema.find("oneOf") == nullptr;
}

void remove_nulls_at(json::Value& value, const json::Value& schema, std::uint32_t depth) {
  if (!schema.is_object() || depth > kMaxSchemaDepth) return;
  if (value.is_array()) {
    const json::Value* items = schema.find("items");
    if (items == nullptr || !items->is_object()) return;
    // A null element stays in the array, since only object members are erased; the walk is for
    // objects nested in the elements.
    for (json::Value& element : value.as_array()) remove_nulls_at(element, *items, depth + 1);
    return;
  }
  const json::Value* properties = schema.find("properties");
  if (!value.is_object() || properties == nullptr || !properties->is_object()) return;
  const json::Value* required = schema.find("required");
  // A missing or malformed `required` list makes no member required.
  auto is_required = [&](std::string_view name) {
    if (required == nullptr || !required->is_array()) return false;
    const json::Array& names = required->as_array();
    return std::any_of(names.begin(), names.end(),
                       [&](const json::Value& n) { return n.is_string() && n.as_string() == name; });
  };
  json::Object& members = value.as_object();
  // Iterates over the schema's properties and not over the members, so the erase below does not
  // disturb the loop.
  for (const auto& [name, property] : properties->as_object()) {
    json::Value* member = members.find(name);
    if (member == nullptr) continue;
    if (!member->is_null()) {
      remove_nulls_at(*member, property, depth + 1);
    } else if (!is_required(name) && !accepts_null_at(property, depth + 1)) {
      members.erase(name);
    }
  }
}

// Whether values fit the branches of one schema document. Validators are
// reused within one coercion, never beyond it.
class BranchCheck {
 public:
  // Keeps a reference and a borrowed pointer, so the document and its validator must outlive this
  // object.
  BranchCheck(const json::Value& document, const json_schema::Validator* document_validator)
      : document_(document), document_validator_(document_validator) {}

  // Asks the document's validator first; when that gives no verdict for the branch, the branch is
  // compiled by itself against the document.
  bool fits(const json::Value& branch, const json::Value& value) {
    if (document_validator_ != nullptr) {
      if (auto verdict = document_validator_->is_valid_at(branch, value)) return *verdict;
    }
    // The entry is made before compiling, so a branch that fails to compile leaves an empty
    // optional behind and is not compiled again for the next value.
    auto [entry, inserted] = alone_.try_emplace(&branch);
    if (inserted) {
      auto compiled = json_schema::Validator::compile_subschema(document_, branch);
      if (compiled.ok()) entry->second.emplace(std::move(*compiled));
    }
    return entry->second && entry->second->is_valid(value);
  }

 private:
  const json::Value& document_;
  const json_schema::Validator* document_validator_;
  // Keyed by the branch's address, which holds only while the schema stays unmodified and in
  // place; coercion changes the value, not the schema.
  std::unordered_map<const json::Value*, std::optional<json_schema::Validator>> alone_;
};

// Each step works on the result of the one before, so the order of `allOf`, branches, types and
// children affects the outcome.
json::Value coerce_at(json::Value value, const json::Value& schema, BranchCheck& branches, std::uint32_t depth) {
  if (!schema.is_object() || depth > kMaxSchemaDepth) return value;
  if (const json::Value* all = schema.find("allOf"); all != nullptr && all->is_array()) {
    for (const json::Value& member : all->as_array()) value = coerce_at(std::move(value), member, branches, depth + 1);
  }
  for (std::string_view keyword : {"anyOf", "oneOf"}) {
    const json::Value* options = schema.find(keyword);
    if (options == nullptr || !options->is_array()) continue;
    const json::Array& list = options->as_array();
    // A value that already fits is not pulled toward an earlier branch: "5" under integer or
    // string branches stays a string. The declared types below still apply.
    if (std::any_of(list.begin(), list.end(), [&](const json::Value& b) { return branches.fits(b, value); })) continue;
    for (const json::Value& branch : list) {
      // Every attempt starts from a fresh copy, so a failed branch leaves no trace. With boolean
      // and integer branches, "7" is unchanged by the first and does not fit, then becomes 7 by
      // the second.
      json::Value copy = coerce_at(value, branch, branches, depth + 1);
      if (branches.fits(branch, copy)) {
        value = std::move(copy);
        break;
      }
    }
  }
  std::vector<std::string_view> types = declared_types(schema);
  // Without a declared type, `properties` and `items` at this level are not walked.
  if (types.empty()) return value;
  // For ["integer", "string"] the text "5" already has a listed type and is kept; for ["integer",
  // "null"] it has none and becomes 5.
  bool keep = types.size() >= 2 &&
              std::any_of(types.begin(), types.end(), [&](std::string_view t) { return has_type(value, t); });
  if (!keep) {
    json::Value converted;
    for (std::string_view type : types) {
      if (convert(value, type, converted) && !(converted == value)) {
        value = std::move(converted);
        break;
      }
    }
  }
  if (declares(types, "object") && value.is_object()) {
    const json::Value* properties = schema.find("properties");
    const json::Value* additional = schema.find("additionalProperties");
    for (auto& [name, member] : value.as_object()) {
      // A member's own property schema takes precedence over `additionalProperties`, which counts
      // only when it is an object; with neither, the member stays as it is.
      const json::Value* rule = properties != nullptr && properties->is_object() ? properties->find(name) : nullptr;
      if (rule == nullptr && additional != nullptr && additional->is_object()) rule = additional;
      if (rule != nullptr) member = coerce_at(std::move(member), *rule, branches, depth + 1);
    }
  }
  if (declares(types, "array") && value.is_array()) {
    const json::Value* items = schema.find("items");
    json::Array& elements = value.as_array();
    if (items != nullptr && items->is_object()) {
      for (json::Value& element : elements) element = coerce_at(std::move(element), *items, branches, depth + 1);
    } else if (items != nullptr && items->is_array()) {
      const json::Array& positional = items->as_array();
      // Stops at the shorter list: with two schemas and three elements, the third element is left
      // alone.
      for (std::size_t i = 0; i < std::min(elements.size(), positional.size()); ++i) {
        elements[i] = coerce_at(std::move(elements[i]), positional[i], branches, depth + 1);
      }
    }
  }
  return value;
}

}  // namespace

// The views point into the schema's own strings, so the schema must outlive them. The callers
// above make sure it is an object before asking.
std::vector<std::string_view> declared_types(const json::Value& schema) {
  std::vector<std::string_view> types;
  const json::Value* type = schema.find("type");
  if (type == nullptr) return types;
  if (type->is_string()) {
    types.push_back(type->as_string());
  } else if (type->is_array()) {
    for (const json::Value& name : type->as_array()) {
      if (name.is_string()) types.push_back(name.as_string());
    }
  }
  return types;
}

bool accepts_null(const json::Value& schema) { return accepts_null_at(schema, 0); }

void remove_optional_nulls(json::Value& value, const json::Value& schema) { remove_nulls_at(value, schema, 0); }

json::Value coerce_to_schema(json::Value value, const json::Value& schema) {
  auto validator = json_schema::Validator::compile(schema);
  // A schema that does not compile is passed on as a null validator, and its branches are then
  // compiled one by one.
  return coerce_to_schema(std::move(value), schema, schema, validator.ok() ? &*validator : nullptr);
}

json::Value coerce_to_schema(json::Value value, const json::Value& schema, const json::Value& document,
                             const json_schema::Validator* document_validator) {
  BranchCheck branches(document, document_validator);
  return coerce_at(std::move(value), schema, branches, 0);
}

}  // namespace zelto::agent
