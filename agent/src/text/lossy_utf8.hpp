// Showing text that may not be valid UTF-8 (a path, a file name).
#pragma once

#include <string>
#include <string_view>

namespace zelto::text {

// The text with each maximal ill-formed subsequence replaced by U+FFFD, as
// the Unicode standard recommends: a truncated sequence gives one
// replacement character, a stray continuation byte one of its own.
std::string utf8_lossy(std::string_view text);

}  // namespace zelto::text
