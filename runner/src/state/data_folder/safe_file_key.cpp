/*
 * Passes short plain names through and replaces others by their SHA-256 digest in hex. A digest
 * key is itself 64 permitted bytes, so making a key of a key changes nothing.
 */
#include "runner/src/state/data_folder/safe_file_key.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace zelto::data_folder {
namespace {

bool is_key_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

bool is_safe_as_it_is(std::string_view name) {
  // "." and ".." consist of permitted bytes but name folders, so they need their own test.
  if (name.empty() || name.size() > 64 || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), is_key_byte);
}

}  // namespace

std::string safe_file_key(std::string_view name) {
  if (is_safe_as_it_is(name)) return std::string(name);
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(name.data()), name.size());
  constexpr std::string_view hex_digits = "0123456789abcdef";
  std::string key;
  key.reserve(2 * digest.size());
  for (unsigned char byte : digest) {
    // High half first: byte 0x4f adds "4" and then "f".
    key += hex_digits[byte >> 4];
    key += hex_digits[byte & 0x0F];
  }
  return key;
}

}  // namespace zelto::data_folder
