#include "runner/src/state/keys/hkdf.hpp"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace zelto::keys {
namespace {

struct KdfDeleter {
  void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
  void operator()(EVP_KDF_CTX* context) const { EVP_KDF_CTX_free(context); }
};

[[noreturn]] void broken(const char* what) {
  std::fprintf(stderr, "Error: HKDF-SHA256 is not available (%s)\n", what);
  std::abort();
}

// The fetched algorithm is reusable and thread-safe; fetching it once keeps
// every derivation to one context.
EVP_KDF* hkdf_algorithm() {
  static const std::unique_ptr<EVP_KDF, KdfDeleter> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
  if (!kdf) broken("fetch");
  return kdf.get();
}

void derive_into(std::span<const std::uint8_t> salt, std::span<const std::uint8_t> input,
                 std::span<const std::uint8_t> info, std::span<std::uint8_t> out) {
  std::unique_ptr<EVP_KDF_CTX, KdfDeleter> context(EVP_KDF_CTX_new(hkdf_algorithm()));
  if (!context) broken("context");
  char digest[] = "SHA256";
  // OpenSSL's parameter API takes non-const pointers; it only reads them.
  auto* salt_bytes = const_cast<std::uint8_t*>(salt.data());
  auto* input_bytes = const_cast<std::uint8_t*>(input.data());
  auto* info_bytes = const_cast<std::uint8_t*>(info.data());
  static std::uint8_t empty = 0;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_bytes ? salt_bytes : &empty, salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, input_bytes ? input_bytes : &empty, input.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info_bytes ? info_bytes : &empty, info.size()),
      OSSL_PARAM_construct_end(),
  };
  if (EVP_KDF_derive(context.get(), out.data(), out.size(), params) != 1) broken("derive");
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
  derive_into(ascii_bytes(derivation_salt), secret, ascii_bytes(label), key.writable());
  return key;
}

}  // namespace zelto::keys
