// Where in a JSON text a fault lies, as users are told: "… at line 3 column 7".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/src/base/error.hpp"

namespace zelto::json {

// Lines count LF bytes from 1; columns count bytes from 1 within the line.
struct TextPosition {
  std::size_t line = 1;
  std::size_t column = 1;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

// The position of the byte at `offset`; an offset at the end of the text
// (one past the last byte) is where an unexpected end is reported.
TextPosition position_at(std::string_view text, std::size_t offset);

// "{message} at line {L} column {C}" as an Error.
Error error_at(std::string_view message, std::string_view text, std::size_t offset);

}  // namespace zelto::json
