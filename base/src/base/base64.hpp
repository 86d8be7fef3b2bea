// Base64 (RFC 4648): the standard alphabet (section 4) and the URL-safe one
// (section 5), each with or without "=" padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"

namespace zelto {

enum class Base64 {
  standard,           // "+/" with "=" padding: image data, MIME parts
  standard_unpadded,  // "+/" without padding
  url_safe,           // "-_" with "=" padding
  url_safe_unpadded,  // "-_" without padding: keys, signatures, ciphertexts
};

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64 form = Base64::standard);
std::string encode_base64(std::string_view bytes, Base64 form = Base64::standard);
// The same text appended to `out`, which grows once: a body that carries
// megabytes of it is written without a copy in between.
void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64 form = Base64::standard);

// Decodes text of exactly that form (padding present or absent as the form
// says, no white space, zero unused bits); nothing when it is not.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64 form = Base64::standard);

// URL-safe without padding, the form of keys, signatures and ciphertexts.
inline std::string encode_base64url(std::span<const std::uint8_t> bytes) {
  return encode_base64(bytes, Base64::url_safe_unpadded);
}

// Why decode_base64url refused a text.
struct Base64UrlRefusal {
  enum class Kind {
    invalid_symbol,       // a byte outside the URL-safe alphabet, at `offset`
    invalid_length,       // `length` symbols leave a single one in the last group
    invalid_last_symbol,  // the last symbol, at `offset`, has unused bits set
  };
  Kind kind;
  std::size_t offset = 0;   // invalid_symbol, invalid_last_symbol
  std::uint8_t symbol = 0;  // invalid_symbol, invalid_last_symbol
  std::size_t length = 0;   // invalid_length: symbols after the "=" were dropped

  // "Invalid symbol 43, offset 5.", "Invalid input length: 5",
  // "Invalid last symbol 66, offset 2."
  std::string message() const;

  friend bool operator==(const Base64UrlRefusal&, const Base64UrlRefusal&) = default;
};

// The bytes of a base64url text, or why it was refused.
struct Base64UrlDecoded {
  std::vector<std::uint8_t> bytes;
  std::optional<Base64UrlRefusal> refusal;

  bool ok() const { return !refusal; }
  // The bytes, or an Error with the refusal's message.
  Result<std::vector<std::uint8_t>> into_result() &&;
};

// The one reader of base64url text: drops every "=" at the end (any number
// of them), then decodes the rest strictly: only the 64 URL-safe symbols (an
// "=" elsewhere, "+", "/", white space and line breaks are invalid symbols),
// no length that leaves a single symbol in the last group, and zero unused
// bits in the last symbol. Refusals are checked in that order; the first
// invalid symbol from the start is the one reported.
Base64UrlDecoded decode_base64url(std::string_view text);

}  // namespace zelto
