// Stepping through UTF-8 text one character (Unicode scalar value) at a time.
//
// Texts that reach the agent come from providers, tools and files, so they
// may hold bytes that are not valid UTF-8. Each byte that does not start a
// well-formed sequence (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF) counts as one character of its own.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::text {

// The character that stands for a byte outside any well-formed sequence.
inline constexpr char32_t replacement_character = U'\uFFFD';

struct Utf8Char {
  char32_t code_point = 0;  // replacement_character for an invalid byte
  std::size_t length = 0;   // bytes taken, 1 to 4; 0 only at the end
  bool valid = false;       // false for an invalid byte
};

// Decodes the character that starts at `offset` (which must be < size()).
Utf8Char decode_utf8_at(std::string_view text, std::size_t offset);

// Appends the UTF-8 form of a scalar value (surrogates and values above
// U+10FFFF are never passed in).
void append_utf8(std::string& out, char32_t code_point);

// The byte length of the first `count` characters of `text` (the whole text
// when it holds fewer).
std::size_t utf8_prefix_length(std::string_view text, std::size_t count);

// The longest prefix of at most `max_bytes` bytes that ends where a
// character ends (the whole text when it fits); an invalid byte counts as a
// character of its own.
std::string_view utf8_prefix_within(std::string_view text, std::size_t max_bytes);

// The first `count` characters of `text` as a new text (the whole text when
// it has `count` characters or fewer); never splits a character.
std::string truncate_chars(std::string_view text, std::size_t count);

// The text unchanged when it has at most `count` characters, else its first
// `count` characters followed by "…" (U+2026).
std::string truncate_chars_with_ellipsis(std::string_view text, std::size_t count);

}  // namespace zelto::text
