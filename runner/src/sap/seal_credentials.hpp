// Sealing a SAP logon to the gateway's RSA key. The user and password go
// into a compact JSON plaintext encrypted with a fresh AES-256-GCM key; that
// key is wrapped with RSAES-OAEP (SHA-256, MGF1-SHA-256, empty label). The
// encryption is bound to the organization, the person and the system
// through its associated data, which the gateway rebuilds to open it.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/sap/connection_requests.hpp"
#include "runner/src/sap/secret_text.hpp"

namespace zelto::sap {

// The envelope; members in byte order, as they are written.
struct SealedCredentials {
  std::string ct;
  std::string iv;
  std::string kid;
  int v = 1;
  std::string wk;
};

// Where the AES key and nonce come from and where secret buffers live;
// tests replace both.
struct SealingSources {
  std::function<void(std::span<std::uint8_t>)> fill_random;  // empty: the secure source
  SecretMemory* memory = nullptr;                             // null: the heap
};

// "v1|org={organization}|owner={person}|system={system}", values as given.
std::string sealing_associated_data(std::string_view organization_id, std::string_view person_id,
                                    std::string_view system_id);

// The Base64url text of the envelope, or an error: "the sealing key is not
// an RSA public key: …", "AES key", "sealing failed", or OpenSSL's own text
// for an RSA encryption that fails. `password` is taken over and wiped on
// every path, as are the plaintext and the AES key.
Result<std::string> seal_sap_credentials(const SealingKey& key, std::string_view organization_id,
                                         std::string_view person_id, std::string_view system_id,
                                         std::string_view sap_user, SecretText password,
                                         const SealingSources& sources = {});

}  // namespace zelto::sap

namespace zelto::json {

template <>
inline constexpr auto fields<sap::SealedCredentials> = record("SealedCredentials",
    field("ct", &sap::SealedCredentials::ct),
    field("iv", &sap::SealedCredentials::iv),
    field("kid", &sap::SealedCredentials::kid),
    field("v", &sap::SealedCredentials::v),
    field("wk", &sap::SealedCredentials::wk));

}  // namespace zelto::json
