// ASCII-only case folding, for names that are compared without regard to
// the case of the letters A to Z and byte for byte otherwise.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelto::text {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The text with A to Z folded to a to z.
inline std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Same length in bytes and the same bytes once A to Z are folded to a to z;
// every other byte, those of non-ASCII characters included, must match.
constexpr bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace zelto::text
