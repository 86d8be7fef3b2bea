// Fetching what the relay keeps for this machine and handing it to the
// applier. A machine that never read (last_seq 0) makes a first sync:
// everything but chat changes from the start, and each chat's recent
// history from its relay group instead of every chat change ever made.
// After that it catches up blob by blob, chat changes included. Bulk work
// (the first sync, catch-up pages of 20 blobs or more) runs muted and
// ends with one save and one snapshot event. Between catch-up pages the
// outbox goes out, and a relay that trickles blobs is paced.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/sync/blob_application.hpp"
#include "runner/src/state/identity/machine_file.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

inline constexpr std::string_view first_sync_kinds = "roster,machine,credentials,job,job_cancel,job_result,request,response";
inline constexpr std::string_view catch_up_kinds =
    "roster,chat,machine,credentials,job,job_cancel,job_result,request,response";
inline constexpr std::string_view fallback_kinds = "roster,machine";

// Slots of a chat's first group page, and how many slots or messages the
// first sync loads for one chat at most.
inline constexpr std::uint64_t chat_beginning_slots = 400;
// A catch-up page this large is applied muted.
inline constexpr std::size_t bulk_batch_blobs = 20;
// How long the catch-up waits before the next page after one that brought
// nothing usable.
inline constexpr std::chrono::milliseconds trickle_pause{1000};
// A page whose blobs took this much memory gives its heap back.
inline constexpr std::size_t large_listing_bytes = 8 * 1024 * 1024;

inline constexpr std::string_view recording_chat_beginning_text = "recording where the chat begins";
inline constexpr std::string_view relay_blobs_not_moving_text = "the relay listed no blob past the sequence already read";

// What the sync session runs in its work pass: a first sync when last_seq
// is 0 (falling back to replaying roster and machine blobs from the start
// on a relay without chat groups), then a catch-up until the relay has
// nothing more. `muted` is clear on every way out. Older chat pages are
// loaded under `history_lock`, the process's one lock of history loads.
Task<relay::RelayStatus> sync_incoming_blobs(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                             identity::MachineFile machine, BlobApplier& applier,
                                             AsyncMutex history_lock);

inline constexpr std::string_view catching_up_from_start_text =
    "catching up once from the start of the relay's listing, for records an earlier version passed without storing";

// A catch-up from the start of the relay's listing, whatever the cursor
// says: an earlier version moved the cursor past records it did not store,
// and the relay still holds them. What was applied already passes as a
// duplicate. The cursor ends where it was or further.
Task<relay::RelayStatus> catch_up_from_start(std::shared_ptr<app::App> app, std::string relay, std::string token,
                                             identity::MachineFile machine, BlobApplier& applier,
                                             AsyncMutex history_lock);

}  // namespace zelto::sync
