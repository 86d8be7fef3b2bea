// The plaintext of a `key` blob that the identity vouches for: the account
// key followed by the identity's Ed25519 signature of a fixed label and the
// key. Anyone may seal to the identity's content key (the relay knows it),
// so only the signature says the key is the identity's own; a reader that
// takes only 32-byte plaintexts skips this longer one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::identity {

inline constexpr std::string_view account_key_label = "zelto account key\n";
inline constexpr std::size_t signed_account_key_size = keys::key_size + keys::signature_size;

// Key then signature, signed with the identity's signing key.
std::vector<std::uint8_t> signed_account_key(const keys::IdentityKeys& identity, std::span<const std::uint8_t, keys::key_size> account);

// What a `key` blob's opened plaintext says, checked against the identity's
// signing key.
enum class KeyPlaintext : std::uint8_t {
  signed_key,
  // 32 bytes alone: what anyone could have sealed.
  unsigned_key,
  bad_signature,
  not_a_key,
};
struct OpenedAccountKey {
  KeyPlaintext kind = KeyPlaintext::not_a_key;
  // Set only for `signed_key`.
  std::optional<keys::SecretKey> key;
};
OpenedAccountKey read_account_key_plaintext(const keys::VerifyingKey& identity, std::span<const std::uint8_t> plaintext);

// The `key` blobs of a listing, walked from the last: the key of the last
// one the identity signed, and how many others opened to a key it did not
// vouch for (unsigned, or signed by another).
struct AccountKeySearch {
  std::optional<keys::SecretKey> key;
  std::size_t unvouched = 0;
};
AccountKeySearch search_account_key(const keys::IdentityKeys& identity, std::span<const roster::BlobIn> blobs);

}  // namespace zelto::identity
