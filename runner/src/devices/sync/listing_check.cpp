#include "runner/src/devices/sync/listing_check.hpp"

#include <string>

#include "runner/src/devices/relay/relay_reply.hpp"

namespace zelto::sync {

relay::RelayStatus check_blob_listing(const roster::BlobListing& listing, std::int64_t since) {
  const bool has_own_seq = listing.seq != since;
  std::int64_t previous = since;
  for (const roster::BlobIn& blob : listing.blobs) {
    if (has_own_seq && blob.seq > listing.seq) return relay::relay_error(std::string(bad_listing_text));
    if (blob.seq <= previous && &blob != &listing.blobs.front()) {
      return relay::relay_error(std::string(unordered_listing_text));
    }
    previous = blob.seq;
  }
  return std::monostate{};
}

bool listing_too_large(const relay::RelayCallError& error) {
  return error.message == relay::reply_too_large_text(relay::blob_listing_reply_limit);
}

std::optional<std::uint64_t> smaller_listing_page(std::optional<std::uint64_t> current) {
  if (!current) return first_smaller_listing_page;
  if (*current <= 1) return std::nullopt;
  return *current / 2;
}

}  // namespace zelto::sync
