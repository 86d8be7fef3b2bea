// The two records a pairing sends through the relay, each sealed so the
// relay sees only ciphertext: the joining Device's request, sealed to the
// pairing key of the string, and the offering Device's reply, sealed to the
// joining machine's new box key.
//
// The reply also carries `auth`, an HMAC the relay cannot make: sealing
// alone would let a relay that saw the joiner's box key (it travels in the
// machine's registration) hand the joiner an account key of its own. The
// key is derived from X25519 of the pairing secret and the joiner's box
// key, so only the string's holder and the joiner can compute it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::pairing {

inline constexpr std::string_view reply_auth_label = "pair/reply";
inline constexpr std::string_view weak_shared_key_text = "the pairing keys share no secret";

struct PairReply {
  std::string identity_pubkey;
  std::string content_pubkey;
  // The account key, base64url without padding.
  std::string account_dek;
  std::string relay_url;
  // base64url HMAC-SHA256 of the four members above (pair_reply_auth).
  // Outside the field table: readers that know only the four members skip
  // it, and the array form stays four values long.
  std::optional<std::string> auth;

  friend bool operator==(const PairReply&, const PairReply&) = default;
};

}  // namespace zelto::pairing

namespace zelto::json {
template <>
inline constexpr auto fields<pairing::PairReply> = record("PairReply",
    field("identity_pubkey", &pairing::PairReply::identity_pubkey),
    field("content_pubkey", &pairing::PairReply::content_pubkey),
    field("account_dek", &pairing::PairReply::account_dek),
    field("relay_url", &pairing::PairReply::relay_url));
}  // namespace zelto::json

namespace zelto::pairing {

using SealedBytes = std::vector<std::uint8_t>;

// Compact, members in the order above, `auth` only when present.
std::string serialize_pair_reply(const PairReply& reply);
Result<PairReply> read_pair_reply_json(std::string_view text);

// Sealed to the string's `ek`: its decoding error ("expected 32 bytes", …)
// before anything is sealed.
Result<SealedBytes> seal_pair_request(std::string_view ek, const roster::PairRequest& request);
Result<roster::PairRequest> unseal_pair_request(const keys::SecretKey& pairing_secret,
                                                std::span<const std::uint8_t> sealed);

// Sealed to the joining machine's `box_pubkey`.
Result<SealedBytes> seal_pair_reply(std::string_view box_pubkey, const PairReply& reply);
Result<PairReply> unseal_pair_reply(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed);

// The reply's HMAC key from one side's X25519 secret and the other's public
// key; an all-zero shared secret (a small-order key) fails.
Result<keys::SecretKey> pair_reply_auth_key(const keys::SecretKey& own_secret, const keys::PublicKey& peer);
// base64url (no padding) HMAC-SHA256 of the compact JSON of the reply's
// four members; `auth` itself is left out.
std::string pair_reply_auth(const keys::SecretKey& key, const PairReply& reply);
// Constant time.
bool pair_reply_auth_matches(const keys::SecretKey& key, const PairReply& reply);

}  // namespace zelto::pairing
