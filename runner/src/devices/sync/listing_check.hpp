// What a blob listing must hold before its cursor is taken: the relay's
// sequence numbers only ever move the cursor forward, so one far-off
// number from a relay that lies would hide every later blob for good.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/state/records/relay_records.hpp"

namespace zelto::sync {

inline constexpr std::string_view bad_listing_text = "bad listing: a blob's seq is past the relay's own";
inline constexpr std::string_view unordered_listing_text = "bad listing: the blobs' seq do not increase";

// A listing asked from `since` fails, with no status, when its blobs' seq
// do not increase (unordered_listing_text) or when one is past the relay's
// own `seq` of the same reply (bad_listing_text); a reply without a `seq`
// of its own (which reads as `since`) is held to the first rule only.
relay::RelayStatus check_blob_listing(const roster::BlobListing& listing, std::int64_t since);

// A listing is first asked for without a limit; one too large to read is
// asked again with `limit`, from this many blobs, halved each time.
inline constexpr std::uint64_t first_smaller_listing_page = 64;

// Whether the listing failed only for its size.
bool listing_too_large(const relay::RelayCallError& error);

// The limit to ask with after a reply too large at `current` (none: no
// limit); none once a single blob was already too large.
std::optional<std::uint64_t> smaller_listing_page(std::optional<std::uint64_t> current);

}  // namespace zelto::sync
