/*
 * Derives key bytes from a secret with HKDF-SHA256 built on libsodium's HMAC. Both public
 * functions go through derive_into: hkdf_sha256 returns as many bytes as asked in a plain vector,
 * while derive_key_hkdf fixes the salt and fills a SecretKey. The same inputs give the same bytes
 * each time, so derived keys need not be stored.
 */
#include "runner/src/state/keys/hkdf.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace zelto::keys {
namespace {

constexpr std::size_t hash_size = crypto_auth_hmacsha256_BYTES;

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "Error: HKDF-SHA256 cannot derive this (%s)\n", what);
  std::abort();
}

// HMAC-SHA256 state that wipes itself: it holds the key's pads.
struct Hmac {
  explicit Hmac(std::span<const std::uint8_t> key) { crypto_auth_hmacsha256_init(&state, key.data(), key.size()); }
  ~Hmac() { sodium_memzero(&state, sizeof state); }
  Hmac(const Hmac&) = delete;
  Hmac& operator=(const Hmac&) = delete;
  void add(std::span<const std::uint8_t> bytes) { crypto_auth_hmacsha256_update(&state, bytes.data(), bytes.size()); }
  void finish(std::span<std::uint8_t, hash_size> out) { crypto_auth_hmacsha256_final(&state, out.data()); }
  crypto_auth_hmacsha256_state state;
};

// Extract, then expand (RFC 5869) with libsodium's HMAC-SHA256. The keys of
// every start of a one-shot command come from here, so it takes no
// algorithm table: fetching OpenSSL's HKDF loaded its providers first, about
// a third of `zelto status`'s instructions.
void derive_into(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  // The block counter is one byte and starts at 1, so 255 blocks of 32 bytes, 8160 in all, are the
  // limit. Past it the counter would wrap and the loop could not go on as the standard defines.
  if (out.size() > 255 * hash_size) broken("more than 255 blocks");
  std::array<std::uint8_t, hash_size> pseudo_random_key{};
  {
    // The salt is the HMAC key and the secret is the message, not the other way round; swapping
    // them would change every derived key. The scope wipes this state before the expansion starts.
    Hmac extract(salt);
    extract.add(input);
    extract.finish(pseudo_random_key);
  }
  std::array<std::uint8_t, hash_size> block{};
  std::size_t written = 0;
  for (std::uint8_t counter = 1; written < out.size(); ++counter) {
    Hmac expand(pseudo_random_key);
    // Each block is chained to the one before it; the first has no predecessor, so the zeroed
    // array must not be fed in.
    if (counter > 1) expand.add(block);
    expand.add(info);
    expand.add(std::span<const std::uint8_t>(&counter, 1));
    expand.finish(block);
    // The last block may be used in part: for 40 bytes the first round copies 32 and the second 8.
    const std::size_t take = std::min(hash_size, out.size() - written);
    std::copy_n(block.begin(), take, out.begin() + static_cast<std::ptrdiff_t>(written));
    written += take;
  }
  sodium_memzero(pseudo_random_key.data(), pseudo_random_key.size());
  sodium_memzero(block.data(), block.size());
}

std::span<const std::uint8_t> ascii_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

std::vector<std::uint8_t> hkdf_sha256(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input,
                                      std::span<const std::uint8_t> info, std::size_t length) {
  std::vector<std::uint8_t> out(length);
  derive_into(salt, input, info, out);
  return out;
}

SecretKey derive_key_hkdf(std::span<const std::uint8_t, key_size> secret, std::string_view label) {
  SecretKey key;
  // The bytes are written straight into the key's own storage, so no plain vector with a copy is
  // left to wipe. The label is what separates keys made from the same secret.
  derive_into(ascii_bytes(derivation_salt), secret, ascii_bytes(label), key.writable());
  return key;
}

}  // namespace zelto::keys
