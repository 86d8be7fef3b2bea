// What a blob listing must hold before its cursor is taken: the relay's
// sequence numbers only ever move the cursor forward, so one far-off
// number from a relay that lies would hide every later blob for good.
//
// A blob too large for any listing is named and passed, never left to stop
// the sync for good: the one-blob listing that was too large to read is
// read once more as a stream, every long string in it cut short, so that
// what it lists (id, kind, seq) is known without holding its ciphertext.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"

#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::sync {

inline constexpr std::string_view bad_listing_text = "bad listing: a blob's seq is past the relay's own";
inline constexpr std::string_view unordered_listing_text = "bad listing: the blobs' seq do not increase";

// A listing asked from `since` fails, with no status, when its blobs' seq
// do not increase (unordered_listing_text) or when one is past the relay's
// own `seq` of the same reply (bad_listing_text). A reply with blobs and
// no `seq` of its own does not read.
relay::RelayStatus check_blob_listing(const roster::BlobListing& listing, std::int64_t since);

// A listing is first asked for without a limit; one too large to read is
// asked again with `limit`, from this many blobs, halved each time.
inline constexpr std::uint64_t first_smaller_listing_page = 64;

// Whether the listing failed only for its size.
bool listing_too_large(const relay::RelayCallError& error);

// The limit to ask with after a reply too large at `current` (none: no
// limit); none once a single blob was already too large.
std::optional<std::uint64_t> smaller_listing_page(std::optional<std::uint64_t> current);

// ---- A blob too large for any listing ----

inline constexpr std::string_view skipped_oversized_blob_text = "skipped a blob larger than the listing limit";
// A string longer than this is cut; ids, kinds and numbers are far shorter.
inline constexpr std::size_t skim_string_limit = 4096;
// What a skimmed listing may hold once cut, and how much of the relay's
// reply is read at most to skim it.
inline constexpr std::size_t skimmed_text_limit = 1024 * 1024;
inline constexpr std::size_t skim_read_limit = 1024 * 1024 * 1024;
// What stands for a cut string: no base64url text, so the blob it stands
// for opens as nothing.
inline constexpr std::string_view cut_string_mark = "!";

// JSON text fed in pieces, given back with every string longer than
// skim_string_limit replaced by cut_string_mark. Nothing else is checked:
// the text is parsed afterwards.
class LongStringCutter {
 public:
  // False once the cut text would pass skimmed_text_limit.
  bool feed(std::string_view piece);
  const std::string& text() const { return out_; }

 private:
  std::string out_;
  std::string string_;
  bool in_string_ = false;
  bool escaped_ = false;
  bool cut_ = false;
};

// GET /v1/blobs from `since` with limit 1, read as a stream and cut as
// above. The listing holds its first blob alone, when that blob's
// ciphertext was cut (logged at ERROR with its id, kind and seq); any other
// answer fails with `too_large`, the error the listing gave before.
Task<relay::RelayResult<roster::BlobListing>> skim_oversized_blob(const relay::RelayClientState& state,
                                                                  std::string relay, std::string token,
                                                                  std::string kinds, std::int64_t since,
                                                                  relay::RelayCallError too_large);

}  // namespace zelto::sync
