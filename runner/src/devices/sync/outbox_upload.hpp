// Sending what this Device queued for the relay: the outbox (sealed blobs
// and attachment files), then the chat groups and relay blobs to delete.
// Each queue goes oldest first, one request at a time, and starts from its
// head again after every item (the outbox: after every batch of removals,
// and before it counts as empty), so whatever other tasks queue meanwhile
// goes in the same pass. An item leaves its queue only once the relay took
// it or refused it for good; a passing failure ends the pass with the item
// kept and the items before it removed.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view relay_rejected_blob_text = "relay rejected blob; dropping";
inline constexpr std::string_view relay_refused_group_delete_text = "relay refused a group delete; dropping";
inline constexpr std::string_view relay_had_no_blob_text = "relay had no such avatar blob; dropping";

// A relay that is busy (429) gets the same entry again after this pause...
inline constexpr std::chrono::seconds busy_relay_pause{1};
// ...until it has been busy this long on one entry; then the pass ends with
// the 429 and the supervisor's back-off takes over, so one stuck entry does
// not stall the rest of the sync.
inline constexpr std::chrono::seconds busy_relay_limit{60};

// The body of PUT /v1/blobs for an outbox entry that is not a file.
roster::BlobOut blob_out_of(const store::OutboxEntry& entry);
// The same body as compact JSON, its members in byte order, the
// ciphertext's base64url written straight into it: a tunnel's chunk is
// megabytes, and goes through no other copy on its way to the request.
std::string blob_upload_body(const store::OutboxEntry& entry);

// What one relay answer to an upload means for the entry it was about:
// taken, busy (429: the same again after busy_relay_pause), refused for
// good (dropped), or a failure that ends the pass with the entry kept.
enum class UploadOutcome : std::uint8_t { done, busy, dropped, ends_pass };
UploadOutcome upload_outcome(const relay::RelayStatus& sent);

// PUT of one entry (a blob, or a file's bytes); an id that cannot go into
// a path is refused here, for good, as the relay would refuse it.
Task<relay::RelayStatus> upload_outbox_entry(const app::App& app, const store::OutboxEntry& entry,
                                             const std::string& relay, const std::string& token);

// Uploads the store's outbox until it is empty (nothing) or a failure
// ends the pass (its RelayCallError; a store failure carries the store's
// text and no status). A refused entry is dropped with a warning; a
// dropped credentials blob clears credentials_uploaded, and the removal's
// metadata row carries the cleared flag. The blobs waiting in memory go
// with upload_passing_blobs, beside the pass.
Task<relay::RelayStatus> upload_outbox(std::shared_ptr<app::App> app, std::string relay, std::string token);

// DELETE /v1/groups/{name} for each queued group name; a name queued twice
// goes with one delete.
Task<relay::RelayStatus> send_group_deletes(std::shared_ptr<app::App> app, std::string relay, std::string token);

// DELETE /v1/blobs/{id} for each queued blob id.
Task<relay::RelayStatus> send_blob_deletes(std::shared_ptr<app::App> app, std::string relay, std::string token);

}  // namespace zelto::sync
