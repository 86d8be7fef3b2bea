// The key notation by which a model types control keys as text.
#pragma once

#include <string>
#include <string_view>

namespace zelto::tools {

// When the whole text is a backslash, then u00XX or xXX naming a code from
// 00 to 1F or 7F, then optionally the rest of a terminal sequence ("[" with
// digits and semicolons and a final letter or "~", or "O" and a letter):
// that character followed by the rest. "\u0003" is Ctrl-C, "\x1b[A" arrow
// up. Any other text comes back unchanged.
std::string decode_key_text(std::string_view text);

}  // namespace zelto::tools
