// Hex texts of test vectors as bytes and back.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelto::testing {

// The value of one hex digit (either case), -1 for any other character.
int hex_digit_value(char c);

// Two hex digits per byte, either case; anything else stops the test run.
std::vector<std::uint8_t> from_hex(std::string_view hex);
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace zelto::testing
