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
  std::string text;
  append_base64(text, bytes, form);
  return text;
}

void append_base64(std::string& out, std::span<const std::uint8_t> bytes, Base64 form) {
  // The alphabet fills one cache line, so which symbols a secret key maps
  // to shows in no cache timing; a lookup per symbol is several times
  // faster than libsodium's constant-time arithmetic, which tunnel chunks
  // and relay uploads of megabytes spend most of their time in.
  alignas(64) static constexpr char standard_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  alignas(64) static constexpr char url_safe_alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  const char* alphabet =
      form == Base64::standard || form == Base64::standard_unpadded ? standard_alphabet : url_safe_alphabet;
  const std::size_t whole = bytes.size() / 3;
  const std::size_t rest = bytes.size() % 3;
  const std::size_t symbols = whole * 4 + (rest == 0 ? 0 : padded(form) ? 4 : rest + 1);
  const std::size_t start = out.size();
  out.resize(start + symbols, '=');
  char* to = out.data() + start;
  const std::uint8_t* in = bytes.data();
  for (std::size_t i = 0; i < whole; ++i, in += 3, to += 4) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (std::uint32_t{in[1]} << 8) | in[2];
    to[0] = alphabet[group >> 18];
    to[1] = alphabet[(group >> 12) & 63];
    to[2] = alphabet[(group >> 6) & 63];
    to[3] = alphabet[group & 63];
  }
  if (rest != 0) {
    const std::uint32_t group = (std::uint32_t{in[0]} << 16) | (rest == 2 ? std::uint32_t{in[1]} << 8 : 0);
    to[0] = alphabet[group >> 18];
    to[1] = alphabet[(group >> 12) & 63];
    if (rest == 2) to[2] = alphabet[(group >> 6) & 63];
  }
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

namespace {

// The first symbol outside the URL-safe alphabet, or none.
std::optional<Base64UrlRefusal> first_invalid_symbol(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (url_safe[byte] == not_a_symbol) {
      return Base64UrlRefusal{.kind = Base64UrlRefusal::Kind::invalid_symbol, .offset = i, .symbol = byte};
    }
  }
  return std::nullopt;
}

}  // namespace

Base64UrlDecoded decode_base64url(std::string_view text) {
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  Base64UrlDecoded decoded;
  const std::size_t tail = text.size() % 4;
  const std::size_t whole = text.size() / 4;
  // Decodes first and checks after: a value of not_a_symbol anywhere sets
  // the high bit of `seen`, and only then is the text scanned again for
  // the first bad symbol, so valid text (the usual case, megabytes of a
  // tunnel chunk) is read once.
  decoded.bytes.resize(whole * 3 + (tail == 0 ? 0 : tail - 1));
  std::uint8_t* out = decoded.bytes.data();
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  std::uint8_t seen = 0;
  for (std::size_t i = 0; i < whole; ++i, in += 4, out += 3) {
    const std::uint8_t a = url_safe[in[0]], b = url_safe[in[1]], c = url_safe[in[2]], d = url_safe[in[3]];
    seen |= a | b | c | d;
    const std::uint32_t group = (std::uint32_t{a} << 18) | (std::uint32_t{b} << 12) | (std::uint32_t{c} << 6) | d;
    out[0] = static_cast<std::uint8_t>(group >> 16);
    out[1] = static_cast<std::uint8_t>(group >> 8);
    out[2] = static_cast<std::uint8_t>(group);
  }
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < tail; ++i) {
    const std::uint8_t value = url_safe[in[i]];
    seen |= value;
    group |= std::uint32_t{value} << (18 - 6 * i);
  }
  if ((seen & 0x80) != 0) {
    decoded.bytes.clear();
    decoded.refusal = first_invalid_symbol(text);
    return decoded;
  }
  if (tail == 1) {
    decoded.bytes.clear();
    decoded.refusal = Base64UrlRefusal{.kind = Base64UrlRefusal::Kind::invalid_length, .length = text.size()};
    return decoded;
  }
  if (tail != 0) {
    // The last symbol of a group of two carries 4 unused bits, of three 2.
    const std::uint8_t unused = tail == 2 ? 0x0f : 0x03;
    const auto last = static_cast<unsigned char>(text.back());
    if ((url_safe[last] & unused) != 0) {
      decoded.bytes.clear();
      decoded.refusal = Base64UrlRefusal{
          .kind = Base64UrlRefusal::Kind::invalid_last_symbol, .offset = text.size() - 1, .symbol = last};
      return decoded;
    }
    out[0] = static_cast<std::uint8_t>(group >> 16);
    if (tail == 3) out[1] = static_cast<std::uint8_t>(group >> 8);
  }
  return decoded;
}

}  // namespace zelto
