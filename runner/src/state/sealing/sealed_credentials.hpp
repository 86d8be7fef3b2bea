// The credentials record as it travels between the Devices of an identity:
// its compact text in an account-key envelope of kind "credentials".
#pragma once

#include <cstdint>
#include <span>

#include "base/src/base/result.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::sealing {

// Fails when the record cannot be written (a change time that is not finite).
Result<Sealed> seal_credentials_blob(AccountKey key, const credentials::Credentials& credentials);
// The envelope's error, or the reader's when the opened text is no record.
Result<credentials::Credentials> open_credentials_blob(AccountKey key, std::span<const std::uint8_t> envelope);

}  // namespace zelto::sealing
