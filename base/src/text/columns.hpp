// Text laid out in columns for a terminal: widths count characters
// (Unicode scalar values), not bytes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::text {

// The number of characters; a byte outside any well-formed sequence counts
// as one.
std::size_t char_count(std::string_view text);

// The text followed by spaces up to `width` characters; a longer text is
// kept whole.
std::string pad_right(std::string_view text, std::size_t width);

}  // namespace zelto::text
