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

}  // namespace zelto::text
