// A text in double quotes for messages that name a value a user gave, so
// that an empty, blank or odd value is still seen for what it is.
#pragma once

#include <string>
#include <string_view>

namespace zelto::text {

// `"` around the text; `\` and `"` escaped with a backslash; LF, tab, CR and
// NUL as \n, \t, \r, \0; every other character that does not print (Unicode
// categories Cc, Cf, Co, Cn, Cs, Zl, Zp, and Zs but the space) as \u{hex},
// lower case without leading zeros (U+001B gives \u{1b}). A byte outside
// well-formed UTF-8 is written \x{hex} (0xFF gives \x{ff}).
std::string quote_text(std::string_view text);

// The text as quote_text writes it inside the quotes, but with `"` and `\`
// left as they are: safe to print to a terminal, which then shows no
// escape sequence, line break or hidden character that the text carries.
std::string escape_unprintable(std::string_view text);

// Well-formed UTF-8 in which every character prints (the space does; tab
// and line breaks do not).
bool is_printable_text(std::string_view text);

}  // namespace zelto::text
