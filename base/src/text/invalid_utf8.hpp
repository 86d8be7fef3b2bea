// Making a text of unknown bytes well-formed UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace zelto::text {

// The text with each byte outside a well-formed sequence replaced by U+FFFD.
std::string replace_invalid_utf8(std::string_view text);

}  // namespace zelto::text
