// The relay reads that several parts share: blobs since a sequence number, a
// page of a group, and the relay's protocol number.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::relay {

// GET /v1/blobs?since=…&kinds=…[&limit=…] with the bearer token. Blobs that
// do not read fail the call with "blob listing: {reader's text}" and no
// status; a `seq` that is not a signed 64-bit integer gives `since`.
Task<RelayResult<roster::BlobListing>> fetch_blobs_since(const RelayClientState& state, std::string relay,
                                                         std::string token, std::string kinds, std::int64_t since,
                                                         std::optional<std::uint64_t> limit = std::nullopt);

// GET /v1/groups/{group}/blobs?limit=…[&before=…]; slots that do not read
// fail with "group page: {reader's text}" and no status.
Task<RelayResult<roster::GroupPage>> fetch_group_page(const RelayClientState& state, std::string relay,
                                                      std::string token, std::string group, std::uint64_t limit,
                                                      std::optional<std::int64_t> before);

// GET /v1/health without authorization: `protocol` when it is a
// non-negative integer (its low 32 bits), else 0. A reply that is not a
// JSON object is no relay's answer and fails with
// health_reply_not_json_text.
inline constexpr std::string_view health_reply_not_json_text = "The relay's health reply is not a JSON object";
Task<RelayResult<std::uint32_t>> fetch_relay_protocol(const RelayClientState& state, std::string relay);

}  // namespace zelto::relay
