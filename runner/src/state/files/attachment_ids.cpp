/*
 * Makes random attachment ids and tests the form of proposed ones; neither function looks at the
 * stored files, so finding a clash is left to the caller.
 */
#include "runner/src/state/files/attachment_ids.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/src/base/random.hpp"

namespace zelto::files {

std::string new_attachment_id() {
  constexpr std::string_view digits = "0123456789abcdef";
  const auto bytes = random_array<6>();
  std::string id = "att-";
  for (const std::uint8_t byte : bytes) {
    // High half first, so byte 0xa3 becomes "a3".
    id += digits[byte >> 4];
    id += digits[byte & 0x0F];
  }
  return id;
}

bool is_attachment_id_proposal(std::string_view id) {
  // The prefix alone is enough: "att-" passes with nothing after it.
  if (!id.starts_with("att-") || id.size() > max_attachment_id_size) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace zelto::files
