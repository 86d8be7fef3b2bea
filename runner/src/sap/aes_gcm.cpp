/*
 * Encrypts a buffer in place with OpenSSL's AES-256-GCM: set up the context, feed the associated
 * text, encrypt the data, finish, then fetch the tag. The caller must never use a nonce twice with
 * one key.
 */
#include "runner/src/sap/aes_gcm.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>
#include <string>

namespace zelto::sap {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

}  // namespace

Status aes_256_gcm_seal(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 12> nonce,
                        std::string_view associated, std::span<std::uint8_t> data,
                        std::span<std::uint8_t, 16> tag) {
  const auto sealing_failed = [] {
    // OpenSSL's error queue belongs to the thread; entries left in it could be taken for the
    // failure of a later call.
    ERR_clear_error();
    return Status(Error(std::string(sealing_failed_text)));
  };
  // OpenSSL takes these lengths as int, so the casts below rely on this check.
  if (data.size() > INT_MAX || associated.size() > INT_MAX) return sealing_failed();
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> context(EVP_CIPHER_CTX_new());
  // The context keeps the expanded key; EVP_CIPHER_CTX_free clears it.
  if (!context || EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, 12, nullptr) != 1 ||
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, key.data(), nonce.data()) != 1) {
    ERR_clear_error();
    return Status(Error(std::string(aes_key_refused_text)));
  }
  int written = 0;
  // A null output buffer marks the input as authenticated only. It must come before the data.
  if (!associated.empty() &&
      EVP_EncryptUpdate(context.get(), nullptr, &written, reinterpret_cast<const unsigned char*>(associated.data()),
                        static_cast<int>(associated.size())) != 1) {
    return sealing_failed();
  }
  if (!data.empty() &&
      EVP_EncryptUpdate(context.get(), data.data(), &written, data.data(), static_cast<int>(data.size())) != 1) {
    return sealing_failed();
  }
  // GCM has no padding, so finishing yields no bytes; the tag can be read only afterwards.
  unsigned char rest[16];
  if (EVP_EncryptFinal_ex(context.get(), rest, &written) != 1 || written != 0 ||
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, tag.data()) != 1) {
    return sealing_failed();
  }
  return {};
}

}  // namespace zelto::sap
