// The parser's fault texts. Each is followed by " at line {L} column {C}".
#pragma once

#include <string_view>

namespace zelto::json::syntax {

// Holds the wording of JSON syntax errors as compile-time views of string literals, which last for
// the whole program, so a view can be passed on without owning its text.
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_list_comma = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma = "expected `,` or `}`";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view invalid_number = "invalid number";
// Unlike a malformed number, 1e999 fits the JSON grammar yet exceeds what a double can hold.
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view invalid_escape = "invalid escape";
// The doubled backslashes make the message show the escapes as text; single ones would be read as
// universal character names.
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view lone_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";

// Arrays and objects may nest this deep; the next opening bracket fails.
inline constexpr int max_depth = 127;

}  // namespace zelto::json::syntax
