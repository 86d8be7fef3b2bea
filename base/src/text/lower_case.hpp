// Full Unicode lower- and upper-casing, the same whatever the machine's locale.
#pragma once

#include <string>
#include <string_view>

namespace zelto::text {

// The full lower-case mapping of ICU's root locale: a character may become
// several (U+0130 gives "i" + U+0307), and a capital sigma becomes the final
// sigma where it ends a word (Unicode's Final_Sigma). Bytes that are not
// valid UTF-8 are kept as they are.
std::string lower_full(std::string_view text);

// The full upper-case mapping of ICU's root locale: "ß" gives "SS", and
// "ŉ" gives "ʼN". Bytes that are not valid UTF-8 are kept as they are.
std::string upper_full(std::string_view text);

// Whether `a` sorts before `b` when case is ignored: the lower_full forms
// compared byte by byte (code point order; a prefix first). Names with the
// same lower-case form are neither before the other, so a stable sort keeps
// their order.
bool name_less_ignoring_case(std::string_view a, std::string_view b);

}  // namespace zelto::text
