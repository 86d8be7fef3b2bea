/*
 * Seals and opens push notices with libsodium. The notice functions derive the push key from the
 * account key and convert between notice and JSON; the byte functions below them lay out nonce,
 * ciphertext and tag. Both directions must use the same key label, associated data and layout, or
 * opening fails.
 */
#include "runner/src/devices/push/push_sealing.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/src/base/random.hpp"
#include "runner/src/state/keys/hkdf.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace zelto::push {

// libsodium works through raw pointers and takes these lengths for granted, so a header constant
// that differed from them must stop the build.
static_assert(crypto_aead_chacha20poly1305_ietf_NPUBBYTES == push_nonce_size);
static_assert(crypto_aead_chacha20poly1305_ietf_ABYTES == push_tag_size);
static_assert(crypto_aead_chacha20poly1305_ietf_KEYBYTES == keys::key_size);

Result<std::vector<std::uint8_t>> seal_push_bytes(AccountKeyBytes key, std::span<const std::uint8_t> nonce,
                                                  std::span<const std::uint8_t> associated,
                                                  std::span<const std::uint8_t> plaintext) {
  if (nonce.size() != push_nonce_size) return fail(std::string(sealing::encryption_failed_text));
  ensure_sodium();
  // The nonce fills bytes 0 to 11 and the cipher writes from byte 12, tag included: 100 bytes of
  // plaintext give 12 + 100 + 16 = 128.
  std::vector<std::uint8_t> sealed(push_nonce_size + plaintext.size() + push_tag_size);
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  unsigned long long written = 0;
  if (crypto_aead_chacha20poly1305_ietf_encrypt(sealed.data() + push_nonce_size, &written, plaintext.data(),
                                                plaintext.size(), associated.data(), associated.size(), nullptr,
                                                sealed.data(), key.data()) != 0) {
    return fail(std::string(sealing::encryption_failed_text));
  }
  return sealed;
}

Result<std::vector<std::uint8_t>> open_push_bytes(AccountKeyBytes key, std::span<const std::uint8_t> associated,
                                                  std::span<const std::uint8_t> sealed) {
  if (sealed.size() <= push_nonce_size) return fail(std::string(sealing::envelope_too_short_text));
  // 13 to 27 bytes cannot hold a nonce and a tag. Refusing them here also keeps the unsigned
  // subtraction below from wrapping; 28 bytes is the smallest input that passes and opens to an
  // empty plaintext.
  if (sealed.size() < push_nonce_size + push_tag_size) return fail(std::string(sealing::decryption_failed_text));
  ensure_sodium();
  std::vector<std::uint8_t> plaintext(sealed.size() - push_nonce_size - push_tag_size);
  unsigned long long written = 0;
  // Decryption checks the tag over ciphertext and associated data, and a mismatch returns before
  // any plaintext is handed on.
  if (crypto_aead_chacha20poly1305_ietf_decrypt(plaintext.data(), &written, nullptr, sealed.data() + push_nonce_size,
                                                sealed.size() - push_nonce_size, associated.data(),
                                                associated.size(), sealed.data(), key.data()) != 0) {
    return fail(std::string(sealing::decryption_failed_text));
  }
  return plaintext;
}

Result<std::vector<std::uint8_t>> seal_push_notice(AccountKeyBytes account_key, const chat::PushNotice& notice,
                                                   const NonceSource& nonce_source) {
  const keys::SecretKey key = keys::derive_key_hkdf(account_key, keys::label_push);
  std::array<std::uint8_t, push_nonce_size> nonce{};
  if (nonce_source) {
    nonce_source(nonce);
  } else {
    // Every seal needs a new nonce, the repeated seals of a shortened body included: the key is
    // the same for all notices of an account, and ChaCha20-Poly1305 loses its protection when a
    // nonce repeats under one key.
    fill_random(nonce);
  }
  const std::string json = chat::push_notice_json(notice);
  return seal_push_bytes(key.bytes(), nonce, keys::text_bytes(push_associated_data), keys::text_bytes(json));
}

Result<chat::PushNotice> open_push_notice(AccountKeyBytes account_key, std::span<const std::uint8_t> sealed) {
  const keys::SecretKey key = keys::derive_key_hkdf(account_key, keys::label_push);
  auto plaintext = open_push_bytes(key.bytes(), keys::text_bytes(push_associated_data), sealed);
  if (!plaintext.ok()) return fail(std::move(plaintext).error());
  return chat::read_push_notice_json(keys::bytes_text(*plaintext));
}

}  // namespace zelto::push
