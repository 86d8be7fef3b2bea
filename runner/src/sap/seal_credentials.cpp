/*
 * Encrypts a SAP user and password for the holder of an RSA private key. A new AES-256-GCM key
 * encrypts the credentials' JSON, RSA-OAEP encrypts that key, and both results go with the nonce
 * and the key's id into one base64url text. The JSON is encrypted in place in a buffer sized
 * beforehand, so the plaintext is overwritten by its ciphertext. The organization, person and
 * system ids are bound in as associated data: they are not in the envelope, and decryption fails
 * unless the same three are given.
 */
#include "runner/src/sap/seal_credentials.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <array>
#include <memory>
#include <vector>

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"
#include "runner/src/sap/aes_gcm.hpp"
#include "runner/src/sap/rsa_sealing_key.hpp"

namespace zelto::sap {
namespace {

// The sizes of AES-256-GCM: a 256-bit key, a 96-bit nonce and a 128-bit tag. Whoever opens the
// envelope relies on the tag size to split it from the ciphertext.
constexpr std::size_t aes_key_bytes = 32;
constexpr std::size_t nonce_bytes = 12;
constexpr std::size_t tag_bytes = 16;
constexpr std::string_view hex_digits = "0123456789abcdef";

struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* context) const { EVP_PKEY_CTX_free(context); }
};

// The JSON string escape of one byte: empty when the byte stands as it is.
std::string_view escape_of(unsigned char c, std::array<char, 6>& scratch) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\f': return "\\f";
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '\t': return "\\t";
    default: break;
  }
  // Bytes from 0x80 up, as in UTF-8 text, also stand as they are. This relies on `c` being
  // unsigned; as a negative char they would fall through to the escape.
  if (c >= 0x20) return {};
  scratch = {'\\', 'u', '0', '0', hex_digits[c >> 4], hex_digits[c & 0xF]};
  return {scratch.data(), scratch.size()};
}

// Must count exactly what append_escaped writes, as the buffer is sized from it. The three
// characters a"b count 1 + 2 + 1 = 4.
std::size_t escaped_size(std::string_view text) {
  std::size_t size = 0;
  std::array<char, 6> scratch;
  for (char c : text) {
    std::string_view escape = escape_of(static_cast<unsigned char>(c), scratch);
    size += escape.empty() ? 1 : escape.size();
  }
  return size;
}

// Writes straight into the secret buffer, so no ordinary string holds the escaped password on the
// way.
void append_escaped(SecretText& out, std::string_view text) {
  std::array<char, 6> scratch;
  for (char c : text) {
    std::string_view escape = escape_of(static_cast<unsigned char>(c), scratch);
    out.append(escape.empty() ? std::string_view(&c, 1) : escape);
  }
}

constexpr std::string_view user_open = "{\"sapUser\":\"";
constexpr std::string_view password_open = "\",\"sapPassword\":\"";
constexpr std::string_view credentials_close = "\"}";

// {"sapUser":…,"sapPassword":…} in a buffer sized for it and `extra` more
// bytes, so that nothing is ever reallocated with the password in it.
SecretText write_credentials(std::string_view user, std::string_view password, std::size_t extra,
                             SecretMemory& memory) {
  // For user ab and password p" this is 12 + 2 + 17 + 3 + 2 = 36 bytes; with 16 extra the buffer
  // holds 52.
  std::size_t size = user_open.size() + escaped_size(user) + password_open.size() + escaped_size(password) +
                     credentials_close.size();
  SecretText out(size + extra, memory);
  out.append(user_open);
  append_escaped(out, user);
  out.append(password_open);
  append_escaped(out, password);
  out.append(credentials_close);
  return out;
}

// Takes the newest error's reason, or a fixed text when OpenSSL has none, and empties the queue so
// that a later failure is not blamed on this one.
std::string openssl_error_text() {
  unsigned long code = ERR_peek_last_error();
  std::string text;
  if (const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr) {
    text = reason;
  } else {
    text = "RSA encryption failed";
  }
  ERR_clear_error();
  return text;
}

Result<std::vector<std::uint8_t>> wrap_key(EVP_PKEY* key, std::span<const std::uint8_t> aes_key) {
  // Old entries in this thread's queue would otherwise be reported as the cause of a failure here.
  ERR_clear_error();
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  std::size_t length = 0;
  // The encrypt call with a null output only asks for the buffer size. SHA-256 serves both OAEP
  // and its mask function, and the opener must choose the same two.
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(context.get(), EVP_sha256()) != 1 ||
      EVP_PKEY_encrypt(context.get(), nullptr, &length, aes_key.data(), aes_key.size()) != 1) {
    return Error(openssl_error_text());
  }
  std::vector<std::uint8_t> wrapped(length);
  if (EVP_PKEY_encrypt(context.get(), wrapped.data(), &length, aes_key.data(), aes_key.size()) != 1) {
    return Error(openssl_error_text());
  }
  // The first length is an upper bound; the second call sets the count really written.
  wrapped.resize(length);
  return wrapped;
}

}  // namespace

// Decryption must rebuild this text byte for byte. Ids o1, p1 and s1 give
// v1|org=o1|owner=p1|system=s1.
std::string sealing_associated_data(std::string_view organization_id, std::string_view person_id,
                                    std::string_view system_id) {
  std::string data = "v1|org=";
  data.append(organization_id).append("|owner=").append(person_id).append("|system=").append(system_id);
  return data;
}

Result<std::string> seal_sap_credentials(const SealingKey& key, std::string_view organization_id,
                                         std::string_view person_id, std::string_view system_id,
                                         std::string_view sap_user, SecretText password,
                                         const SealingSources& sources) {
  // `password` is this function's own: it is wiped when it goes out of
  // scope, whichever way the function returns.
  auto rsa_key = decode_rsa_sealing_key(key.public_key_pem);
  // The key is decoded before any secret is made, so a bad key ends the call with nothing but the
  // password to wipe.
  if (!rsa_key.ok()) return std::move(rsa_key).error();

  SecretMemory& memory = sources.memory != nullptr ? *sources.memory : heap_secret_memory();
  const auto fill = [&](std::span<std::uint8_t> out) {
    if (sources.fill_random) {
      sources.fill_random(out);
    } else {
      fill_random(out);
    }
  };
  SecretText aes_key(aes_key_bytes, memory);
  auto* key_bytes = reinterpret_cast<std::uint8_t*>(aes_key.data());
  fill(std::span<std::uint8_t>(key_bytes, aes_key_bytes));
  // The random bytes were written through the raw pointer, so the text's size is set afterwards.
  aes_key.resize_within(aes_key_bytes);
  std::array<std::uint8_t, nonce_bytes> nonce;
  // Key and nonce are both drawn anew for each call, because GCM breaks down when one key meets
  // the same nonce twice.
  fill(nonce);

  // The extra tag_bytes leave room for the tag right behind the JSON, so growing the text later
  // does not move the buffer.
  SecretText sealed = write_credentials(sap_user, password.view(), tag_bytes, memory);
  // The JSON now holds the password, so this copy is wiped at once and not only at the end of the
  // function.
  password.wipe();
  std::size_t plain_size = sealed.size();
  auto* bytes = reinterpret_cast<std::uint8_t*>(sealed.data());
  std::string associated = sealing_associated_data(organization_id, person_id, system_id);
  // Input and output are the same bytes, and the tag goes directly after them: 36 bytes of JSON
  // end as 52 bytes of ciphertext and tag.
  ZELTO_TRY_STATUS(aes_256_gcm_seal(std::span<const std::uint8_t, aes_key_bytes>(key_bytes, aes_key_bytes), nonce,
                                    associated, std::span<std::uint8_t>(bytes, plain_size),
                                    std::span<std::uint8_t, tag_bytes>(bytes + plain_size, tag_bytes)));
  sealed.resize_within(plain_size + tag_bytes);

  auto wrapped = ZELTO_TRY(wrap_key(rsa_key->get(), std::span<const std::uint8_t>(key_bytes, aes_key_bytes)));
  // Wrapping was the last use of the plain AES key; key_bytes must not be read after this.
  aes_key.wipe();

  SealedCredentials envelope;
  // `ct` carries the ciphertext and the tag together, since `sealed` was grown to include both.
  envelope.ct = encode_base64url(std::span<const std::uint8_t>(bytes, sealed.size()));
  envelope.iv = encode_base64url(nonce);
  envelope.kid = key.kid;
  envelope.wk = encode_base64url(wrapped);
  // The envelope's JSON is encoded once more as a whole, so its binary fields are base64url inside
  // base64url.
  return encode_base64(json::to_json(envelope), Base64::url_safe_unpadded);
}

}  // namespace zelto::sap
