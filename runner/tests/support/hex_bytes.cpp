/*
 * Converts between hex text and bytes for tests, aborting the process on an odd length or a
 * non-hex character.
 */
#include "runner/tests/support/hex_bytes.hpp"

#include <cstdlib>

#include "base/src/json/scalar_text.hpp"

namespace zelto::testing {
namespace {

int digit(char c) {
  const int value = hex_digit_value(c);
  if (value < 0) std::abort();
  return value;
}

}  // namespace

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::vector<std::uint8_t> from_hex(std::string_view hex) {
  if (hex.size() % 2 != 0) std::abort();
  std::vector<std::uint8_t> out;
  out.reserve(hex.size() / 2);
  // For "7f" this gives 7 * 16 + 15 = 127; the even length checked above keeps `hex[i + 1]` inside
  // the text.
  for (std::size_t i = 0; i < hex.size(); i += 2) out.push_back(static_cast<std::uint8_t>(digit(hex[i]) * 16 + digit(hex[i + 1])));
  return out;
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  std::string out;
  json::append_hex(out, bytes);
  return out;
}

}  // namespace zelto::testing
