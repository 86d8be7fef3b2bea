// What both sides of a pairing share at the relay: the paths under a code
// and the reading of a posted `ciphertext`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/pairing/pair_records.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"

namespace zelto::pairing {

// "{relay}/v1/pair/{code}{suffix}", the code through relay_path_segment
// (a code holding "/", or "", "." or "..", is refused before any call).
relay::RelayResult<std::string> pair_url(std::string_view relay, std::string_view code, std::string_view suffix);

// The answer's `ciphertext` when it is a text, decoded (trailing "="
// dropped): "bad ciphertext: {error}" for one that does not decode; none
// when nothing is posted yet (absent, null, not a text, no body).
Result<std::optional<SealedBytes>> posted_ciphertext(const json::Value& answer);

// {"ciphertext": base64url of the sealed bytes}
std::string ciphertext_body(const SealedBytes& sealed);

}  // namespace zelto::pairing
