// The gateway's RSA public key, decoded from its PEM text and checked more
// strictly than OpenSSL's own decoder does: only a "PUBLIC KEY" label, only
// rsaEncryption with NULL parameters, and a modulus and exponent that RSA
// encryption can be trusted with.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::sap {

struct EvpPkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using RsaPublicKey = std::unique_ptr<EVP_PKEY, EvpPkeyFree>;

inline constexpr std::string_view not_an_rsa_key_prefix = "the sealing key is not an RSA public key: ";

// The key, or "the sealing key is not an RSA public key: {why}".
Result<RsaPublicKey> decode_rsa_sealing_key(std::string_view pem);

}  // namespace zelto::sap
