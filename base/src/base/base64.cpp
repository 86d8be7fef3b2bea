#include "base/src/base/base64.hpp"

#include <sodium.h>

#include <array>

namespace zelto {
namespace {

int sodium_variant(Base64 form) {
  switch (form) {
    case Base64::standard: return sodium_base64_VARIANT_ORIGINAL;
    case Base64::standard_unpadded: return sodium_base64_VARIANT_ORIGINAL_NO_PADDING;
    case Base64::url_safe: return sodium_base64_VARIANT_URLSAFE;
    case Base64::url_safe_unpadded: return sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  }
  return sodium_base64_VARIANT_ORIGINAL;
}

constexpr std::uint8_t not_a_symbol = 0xff;

constexpr std::array<std::uint8_t, 256> symbol_values(std::string_view last_two) {
  std::array<std::uint8_t, 256> values{};
  values.fill(not_a_symbol);
  constexpr std::string_view first_62 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  for (std::size_t i = 0; i < first_62.size(); ++i) values[static_cast<unsigned char>(first_62[i])] = static_cast<std::uint8_t>(i);
  values[static_cast<unsigned char>(last_two[0])] = 62;
  values[static_cast<unsigned char>(last_two[1])] = 63;
  return values;
}

constexpr auto standard_symbols = symbol_values("+/");
constexpr auto url_safe = symbol_values("-_");

bool padded(Base64 form) { return form == Base64::standard || form == Base64::url_safe; }

// libsodium's decoder reads bytes 0x80-0xff as symbols, so every byte is
// checked against the form's own alphabet first; only "=" of a padded form
// is left for libsodium to place.
bool only_symbols_of(std::string_view text, Base64 form) {
  const auto& values = form == Base64::standard || form == Base64::standard_unpadded ? standard_symbols : url_safe;
  for (const char c : text) {
    if (values[static_cast<unsigned char>(c)] != not_a_symbol) continue;
    if (c == '=' && padded(form)) continue;
    return false;
  }
  return true;
}

}  // namespace

std::string encode_base64(std::span<const std::uint8_t> bytes, Base64 form) {
  const int variant = sodium_variant(form);
  std::string text(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), variant);
  text.pop_back();  // the terminating NUL libsodium writes
  return text;
}

std::string encode_base64(std::string_view bytes, Base64 form) {
  return encode_base64(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), form);
}

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text, Base64 form) {
  if (!only_symbols_of(text, form)) return std::nullopt;
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_variant(form)) != 0 ||
      end != text.data() + text.size())
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

std::string Base64UrlRefusal::message() const {
  switch (kind) {
    case Kind::invalid_symbol:
      return "Invalid symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
    case Kind::invalid_length: return "Invalid input length: " + std::to_string(length);
    case Kind::invalid_last_symbol:
      return "Invalid last symbol " + std::to_string(symbol) + ", offset " + std::to_string(offset) + ".";
  }
  return {};
}

Result<std::vector<std::uint8_t>> Base64UrlDecoded::into_result() && {
  if (refusal) return fail(refusal->message());
  return std::move(bytes);
}

Base64UrlDecoded decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Base64UrlDecoded decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (url_safe[byte] == not_a_symbol) {
      decoded.refusal = Base64UrlRefusal{.kind = Base64UrlRefusal::Kind::invalid_symbol, .offset = i, .symbol = byte};
      return decoded;
    }
  }
  if (text.size() % 4 == 1) {
    decoded.refusal = Base64UrlRefusal{.kind = Base64UrlRefusal::Kind::invalid_length, .length = text.size()};
    return decoded;
  }
  // The last symbol of a group of two carries 4 unused bits, of three 2.
  const std::size_t tail = text.size() % 4;
  if (tail != 0) {
    const std::uint8_t unused = tail == 2 ? 0x0f : 0x03;
    const auto last = static_cast<unsigned char>(text.back());
    if ((url_safe[last] & unused) != 0) {
      decoded.refusal = Base64UrlRefusal{
          .kind = Base64UrlRefusal::Kind::invalid_last_symbol, .offset = text.size() - 1, .symbol = last};
      return decoded;
    }
  }
  decoded.bytes.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t group = 0;
  int bits = 0;
  for (const char c : text) {
    group = (group << 6) | url_safe[static_cast<unsigned char>(c)];
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      decoded.bytes.push_back(static_cast<std::uint8_t>(group >> bits));
      group &= (1u << bits) - 1;
    }
  }
  return decoded;
}

}  // namespace zelto
