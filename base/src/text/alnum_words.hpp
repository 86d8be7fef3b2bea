// Words for searching: a text cut at every character that is neither
// alphabetic nor numeric.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zelto::text {

// The pieces of `text` between characters that are neither Alphabetic nor
// numeric (general categories Nd, Nl, No), empty pieces dropped, each
// lower-cased by lower_full: "Don't-stop, ALL" gives don, t, stop, all.
// A byte that is not valid UTF-8 separates like punctuation.
std::vector<std::string> split_alnum_words(std::string_view text);

// Whether the character is Alphabetic or numeric in that sense.
bool is_alnum_char(char32_t c);

}  // namespace zelto::text
