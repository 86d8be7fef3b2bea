#include "runner/src/devices/sync/listing_check.hpp"

#include <string>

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

}  // namespace zelto::sync
