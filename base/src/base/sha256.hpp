// SHA-256 (FIPS 180-4) of a byte text, as bytes or as lower-case hex.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace zelto {

std::array<std::uint8_t, 32> sha256(std::string_view bytes);

// 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

// Lower-case hexadecimal digits of each byte, in order.
std::string hex_lower(const std::uint8_t* bytes, std::size_t size);

}  // namespace zelto
