/*
 * Builds fault texts by plain concatenation, with small helpers for the backquotes and the shared
 * ", expected " part and no state kept between calls. Some results are whole messages. Others,
 * such as struct_name and variant_index, are phrases that a caller passes on as the expected part
 * of invalid_type, invalid_value or invalid_length.
 */
#include "base/src/json/record_messages.hpp"

namespace zelto::json::record_text {
namespace {

// The name goes in unescaped, so a backquote inside it shows up as it is.
std::string quoted(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '`';
  out += name;
  out += '`';
  return out;
}

// "{condition}{found}, expected {expected}"
std::string condition(std::string_view condition, std::string_view found, std::string_view expected) {
  std::string out(condition);
  out += found;
  out += ", expected ";
  out += expected;
  return out;
}

}  // namespace

std::string missing_field(std::string_view name) { return "missing field " + quoted(name); }

std::string duplicate_field(std::string_view name) { return "duplicate field " + quoted(name); }

std::string invalid_type(std::string_view found, std::string_view expected) {
  return condition("invalid type: ", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return condition("invalid value: ", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted) {
  std::string out = "unknown variant " + quoted(name) + ", expected ";
  if (accepted.empty()) {
    // Replaces the text begun above, because with no accepted names nothing could follow its ",
    // expected " ending.
    out = "unknown variant " + quoted(name) + ", there are no variants";
  } else if (accepted.size() == 1) {
    out += quoted(accepted[0]);
  } else if (accepted.size() == 2) {
    out += quoted(accepted[0]) + " or " + quoted(accepted[1]);
  } else {
    out += "one of ";
    for (std::size_t i = 0; i < accepted.size(); ++i) {
      if (i > 0) out += ", ";
      out += quoted(accepted[i]);
    }
  }
  return out;
}

// An empty union_name means a record read on its own: "" and "Point" give "struct Point", while
// "Shape" and "Circle" give "struct variant Shape::Circle".
std::string struct_name(std::string_view union_name, std::string_view name) {
  std::string out = union_name.empty() ? "struct " : "struct variant ";
  if (!union_name.empty()) {
    out += union_name;
    out += "::";
  }
  out += name;
  return out;
}

std::string struct_with_elements(std::string_view union_name, std::string_view name, std::size_t count) {
  return struct_name(union_name, name) + " with " + std::to_string(count) +
         (count == 1 ? " element" : " elements");
}

std::string elements_in_sequence(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " element in sequence" : " elements in sequence");
}

// The bound is exclusive: a count of 3 gives "variant index 0 <= i < 3", so 2 is the last valid
// index.
std::string variant_index(std::size_t count) { return "variant index 0 <= i < " + std::to_string(count); }

std::string tagged_enum(std::string_view name) { return "internally tagged enum " + std::string(name); }

std::string plain_enum(std::string_view name) { return "enum " + std::string(name); }

}  // namespace zelto::json::record_text
