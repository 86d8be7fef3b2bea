// The fault texts of record readers. Every record reports in this one style;
// text input adds " at line {L} column {C}".
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zelto::json::record_text {

// What a reader expected, as the end of an "invalid type" or "invalid value".
inline constexpr std::string_view a_string = "a string";
inline constexpr std::string_view a_boolean = "a boolean";
inline constexpr std::string_view f64 = "f64";
inline constexpr std::string_view a_sequence = "a sequence";
inline constexpr std::string_view a_map = "a map";
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view fewer_elements = "fewer elements in array";
inline constexpr std::string_view single_key_map = "map with a single key";

std::string missing_field(std::string_view name);    // missing field `x`
std::string duplicate_field(std::string_view name);  // duplicate field `x`
// invalid type: {found}, expected {expected}
std::string invalid_type(std::string_view found, std::string_view expected);
// invalid value: {found}, expected {expected}
std::string invalid_value(std::string_view found, std::string_view expected);
// invalid length {n}, expected {expected}
std::string invalid_length(std::size_t length, std::string_view expected);
// unknown variant `x`, expected `a` / `a` or `b` / one of `a`, `b`, `c`
std::string unknown_variant(std::string_view name, std::span<const std::string_view> accepted);

// "struct X", "struct variant U::V" (union non-empty), "... with N elements".
std::string struct_name(std::string_view union_name, std::string_view name);
std::string struct_with_elements(std::string_view union_name, std::string_view name, std::size_t count);
// "N elements in sequence" ("1 element in sequence").
std::string elements_in_sequence(std::size_t count);
// "variant index 0 <= i < K"
std::string variant_index(std::size_t count);
// "internally tagged enum U", "enum E"
std::string tagged_enum(std::string_view name);
std::string plain_enum(std::string_view name);

}  // namespace zelto::json::record_text
