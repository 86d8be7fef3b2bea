/*
 * Turns the master secret into groups a person can write down, and reads them back. Formatting
 * encodes the bytes as base32 and cuts the symbols into lower-case groups; parsing drops the
 * separators, restores upper case and decodes strictly. Both directions pack bits through a small
 * buffer, most significant bit first, and wipe their joined symbols.
 */
#include "runner/src/state/keys/backup_phrase.hpp"

#include <array>

#include "base/src/text/ascii_case.hpp"

namespace zelto::keys {
namespace {

constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::size_t group_size = 4;

// The symbol's 5 bits, or -1 for a byte outside the alphabet.
constexpr std::array<std::int8_t, 256> symbol_values = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(-1);
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

bool is_ascii_alnum(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }


}  // namespace

std::string encode_base32(std::span<const std::uint8_t> bytes) {
  std::string out;
  // Rounded up to the exact symbol count, so the string does not grow and leave a freed copy of
  // the secret behind: 32 bytes give (256 + 4) / 5 = 52.
  out.reserve((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 5) {
      bits -= 5;
      out.push_back(alphabet[(buffer >> bits) & 31]);
    }
  }
  // The last bits are padded with zeros on the right. After 32 bytes one bit is left over, and it
  // becomes the top bit of the 52nd symbol.
  if (bits > 0) out.push_back(alphabet[(buffer << (5 - bits)) & 31]);
  return out;
}

std::optional<std::vector<std::uint8_t>> decode_base32(std::string_view text) {
  switch (text.size() % 8) {
    // These remainders leave 5 or more unused bits, which no whole number of bytes encodes to: 3
    // symbols are 15 bits, one byte and 7 over.
    case 1: case 3: case 6: return std::nullopt;
    default: break;
  }
  std::vector<std::uint8_t> out;
  out.reserve(text.size() * 5 / 8);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const int value = symbol_values[static_cast<unsigned char>(c)];
    if (value < 0) return std::nullopt;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
    bits += 5;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>(buffer >> bits));
    }
    // Only the bits not yet written out are kept, so what remains after the loop is exactly the
    // padding.
    buffer &= (1u << bits) - 1;
  }
  // Fewer than 5 bits are left over by the valid lengths; they must be zero.
  if (buffer != 0) return std::nullopt;
  return out;
}

std::vector<std::string> format_backup_phrase(const SecretKey& master_secret) {
  std::string symbols = encode_base32(master_secret.bytes());
  std::vector<std::string> groups;
  groups.reserve((symbols.size() + group_size - 1) / group_size);
  for (std::size_t start = 0; start < symbols.size(); start += group_size) {
    std::string group = symbols.substr(start, group_size);
    for (char& c : group) c = text::ascii_lower(c);
    groups.push_back(std::move(group));
  }
  wipe_bytes(symbols);
  return groups;
}

Result<SecretKey> parse_backup_phrase(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (const char c : text) {
    // Digits outside the alphabet, such as 0 or 1, are kept on purpose: they make the decoding
    // fail, where dropping them would hide a typing mistake.
    if (is_ascii_alnum(c)) symbols.push_back(ascii_upper(c));
  }
  std::optional<std::vector<std::uint8_t>> bytes = decode_base32(symbols);
  wipe_bytes(symbols);
  if (!bytes) return fail(std::string(not_a_backup_phrase_text));
  Result<SecretKey> out = fail(std::string(wrong_phrase_length_text));
  // Input with no letters or digits decodes to zero bytes and so ends with the wrong-length text,
  // not the other one.
  if (bytes->size() == key_size) out = SecretKey(std::span<const std::uint8_t, key_size>(bytes->data(), key_size));
  wipe_bytes(*bytes);
  return out;
}

}  // namespace zelto::keys
