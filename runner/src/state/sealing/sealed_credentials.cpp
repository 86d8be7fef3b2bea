/*
 * Chains the credentials' own writer and reader with the account-key envelope, under one fixed
 * kind in both directions.
 */
#include "runner/src/state/sealing/sealed_credentials.hpp"

#include "runner/src/state/keys/key_text.hpp"

namespace zelto::sealing {

Result<Sealed> seal_credentials_blob(AccountKey key, const credentials::Credentials& credentials) {
  const std::string text = ZELTO_TRY(credentials::serialize_credentials(credentials));
  return seal_envelope(key, kind_credentials, keys::text_bytes(text));
}

Result<credentials::Credentials> open_credentials_blob(AccountKey key, std::span<const std::uint8_t> envelope) {
  // An envelope that does not open returns here, so the reader sees only text whose tag matched.
  const std::vector<std::uint8_t> opened = ZELTO_TRY(open_envelope(key, kind_credentials, envelope));
  return credentials::read_credentials_json(keys::bytes_text(opened));
}

}  // namespace zelto::sealing
