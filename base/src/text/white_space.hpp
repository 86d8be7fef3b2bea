// Unicode white space: the 25 code points of the White_Space property.
#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace zelto::text {

// U+0009..U+000D, U+0020, U+0085, U+00A0, U+1680, U+2000..U+200A, U+2028,
// U+2029, U+202F, U+205F, U+3000, in ascending order.
inline constexpr std::array<char32_t, 25> unicode_white_space = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};

constexpr bool is_unicode_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  if (c <= 0xA0) return c == 0x85 || c == 0xA0;
  if (c < 0x1680) return false;
  if (c < 0x2000) return c == 0x1680;
  if (c <= 0x200A) return true;
  return c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The text without its leading and trailing white space; a view into `text`.
// Bytes that are not valid UTF-8 are never white space.
std::string_view trim_unicode(std::string_view text);

// The offset of the first character at or after `offset` that is not white
// space (text.size() when none is left).
std::size_t skip_unicode_white_space(std::string_view text, std::size_t offset);

// The words of `text`: the runs between white space, as views into it.
std::vector<std::string_view> split_unicode_white_space(std::string_view text);

}  // namespace zelto::text
