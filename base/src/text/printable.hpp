// Whether a character prints: what a terminal shows as a mark or a space
// rather than acting on it or hiding it.
#pragma once

namespace zelto::text {

// False for the Unicode categories Cc, Cf, Co, Cn, Cs, Zl, Zp, and Zs but
// the space; true for every other character.
bool is_printable(char32_t c);

}  // namespace zelto::text
