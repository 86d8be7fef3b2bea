// Pieces of the validator's messages.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"

namespace zelto::json_schema {

// Values in messages are compact JSON, cut after this many characters.
inline constexpr std::size_t kExcerptCharacters = 80;

// The compact JSON of `value`, cut after 80 characters with "…".
std::string excerpt(const json::Value& value);

// A text as a JSON string, cut the same way.
std::string excerpt(std::string_view text);

// "1 item", "3 items".
std::string counted(std::uint64_t count, std::string_view singular, std::string_view plural);

}  // namespace zelto::json_schema
