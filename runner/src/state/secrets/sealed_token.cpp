/*
 * Seals bytes into a prefixed base64url token and opens such tokens again, using libsodium. Both
 * directions rely on one layout: nonce, ciphertext, tag. The nonce travels in the clear at the
 * front, so opening needs only the key and the context. The caller of seal_token supplies the
 * nonce and must not use one twice under the same key.
 */
#include "runner/src/state/secrets/sealed_token.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstdlib>

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"

namespace zelto::secrets {
namespace {

// The header states these sizes as its own numbers; a mismatch with the library stops the build
// here, before it could missize a buffer.
static_assert(crypto_aead_xchacha20poly1305_ietf_KEYBYTES == key_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES == nonce_size);
static_assert(crypto_aead_xchacha20poly1305_ietf_ABYTES == tag_size);

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

ProtectionKey::ProtectionKey(std::span<const std::uint8_t, key_size> bytes) {
  std::copy(bytes.begin(), bytes.end(), bytes_.begin());
}

ProtectionKey& ProtectionKey::operator=(const ProtectionKey& other) {
  bytes_ = other.bytes_;
  return *this;
}

// sodium_memzero is not optimised away, as an ordinary fill of an object about to go could be.
ProtectionKey::~ProtectionKey() { sodium_memzero(bytes_.data(), bytes_.size()); }

std::string seal_token(std::span<const std::uint8_t> plain, std::string_view context, const ProtectionKey& key,
                       const Nonce& nonce) {
  ensure_sodium();
  // For 10 plain bytes this is 24 + 10 + 16 = 50 bytes, which become 67 base64url characters after
  // the prefix.
  std::vector<std::uint8_t> sealed(nonce_size + plain.size() + tag_size);
  std::copy(nonce.begin(), nonce.end(), sealed.begin());
  unsigned long long sealed_length = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + nonce_size, &sealed_length, plain.data(), plain.size(),
                                             bytes_of(context), context.size(), nullptr, nonce.data(),
                                             key.bytes().data());
  std::string token(token_prefix);
  token += encode_base64url(sealed);
  return token;
}

Result<std::vector<std::uint8_t>> open_token(std::string_view token, std::string_view context,
                                             const ProtectionKey& key) {
  ensure_sodium();
  if (!is_sealed_token(token)) return fail(std::string(does_not_open_text));
  Base64UrlDecoded decoded = decode_base64url(token.substr(token_prefix.size()));
  // Even an empty value takes 24 + 16 = 40 bytes. With fewer, the unsigned subtraction below would
  // wrap round to a huge size.
  if (!decoded.ok() || decoded.bytes.size() < nonce_size + tag_size) return fail(std::string(does_not_open_text));
  const std::span<const std::uint8_t> sealed(decoded.bytes);
  std::vector<std::uint8_t> plain(sealed.size() - nonce_size - tag_size);
  unsigned long long plain_length = 0;
  // A wrong key, another context and a changed byte all fail the tag check and give the same text
  // as a malformed token, so the error does not tell them apart.
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(plain.data(), &plain_length, nullptr, sealed.data() + nonce_size,
                                                 sealed.size() - nonce_size, bytes_of(context), context.size(),
                                                 sealed.data(), key.bytes().data()) != 0) {
    return fail(std::string(does_not_open_text));
  }
  plain.resize(static_cast<std::size_t>(plain_length));
  return plain;
}

}  // namespace zelto::secrets
