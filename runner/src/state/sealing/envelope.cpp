/*
 * Turns plain bytes into one self-contained buffer and back with libsodium's combined AEAD calls.
 * Both directions rely on the same layout: the nonce travels in front, so opening needs the key,
 * the kind and the buffer, nothing else. Sealing draws a new nonce on each call, and opening
 * returns bytes only once the tag has matched.
 */
#include "runner/src/state/sealing/envelope.hpp"

#include <sodium.h>

#include "base/src/base/random.hpp"
#include "runner/src/state/keys/key_text.hpp"

namespace zelto::sealing {

// A size that differs from libsodium's would shift the offsets below, so it stops the build: 24 of
// nonce and 16 of tag make the 40.
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == envelope_nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES ==
              envelope_overhead);
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == keys::key_size);

Result<std::vector<std::uint8_t>> seal_envelope(AccountKey key, std::string_view kind,
                                                std::span<const std::uint8_t> plaintext) {
  ensure_sodium();
  std::vector<std::uint8_t> envelope(plaintext.size() + envelope_overhead);
  // A nonce must not repeat under one key; 24 random bytes are enough to do without a counter.
  fill_random(std::span(envelope).first(envelope_nonce_size));
  const auto associated = keys::text_bytes(kind);
  unsigned long long written = 0;
  // Ciphertext and tag fill the rest exactly: 100 plain bytes make 24 + 100 + 16 = 140.
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(envelope.data() + envelope_nonce_size, &written, plaintext.data(),
                                                 plaintext.size(), associated.data(), associated.size(), nullptr,
                                                 envelope.data(), key.data()) != 0) {
    return fail(std::string(encryption_failed_text));
  }
  return envelope;
}

Result<std::vector<std::uint8_t>> open_envelope(AccountKey key, std::string_view kind,
                                                std::span<const std::uint8_t> envelope) {
  if (envelope.size() <= envelope_nonce_size) return fail(std::string(envelope_too_short_text));
  // 25 to 39 bytes cannot hold a tag, and the subtraction below would wrap around. Exactly 40 is a
  // valid envelope of an empty text.
  if (envelope.size() < envelope_overhead) return fail(std::string(decryption_failed_text));
  ensure_sodium();
  std::vector<std::uint8_t> plaintext(envelope.size() - envelope_overhead);
  const auto associated = keys::text_bytes(kind);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr,
                                                 envelope.data() + envelope_nonce_size,
                                                 envelope.size() - envelope_nonce_size, associated.data(),
                                                 associated.size(), envelope.data(), key.data()) != 0) {
    return fail(std::string(decryption_failed_text));
  }
  return plaintext;
}

}  // namespace zelto::sealing
