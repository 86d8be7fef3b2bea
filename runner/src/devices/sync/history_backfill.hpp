// Older chat history from the relay, one page at a time, going back from
// where the store's history of the chat begins: a chat's messages live on
// the relay as slots of its group, one slot per message whose last blob is
// the message's latest state. A page's messages go below everything the
// store holds for the chat. Every backfill of the process holds one
// history lock from its first step to its last, so the next one starts
// from the cursor this one wrote: whoever wires the process hands the same
// lock to the local API and to the sync session.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sync {

// The group page of up to `limit` slots, in pieces small enough to read:
// a few large messages can seal to more than the relay reply limit, and a
// page never read would keep the chat from ever loading. A reply larger
// than the limit is asked again with half as many slots, down to one; the
// page then holds the newest slots that fit, and its `has_more` and first
// place lead the older pages to the rest.
Task<relay::RelayResult<roster::GroupPage>> fetch_readable_group_page(const relay::RelayClientState& state,
                                                                      std::string relay, std::string token,
                                                                      std::string group, std::uint64_t limit,
                                                                      std::optional<std::int64_t> before);

// Slots asked for per backfilled page.
inline constexpr std::uint64_t history_page_slots = 100;

// Walking back from `position` (exclusive) towards the page's first slot:
// the next slot's last blob when it is an upsert of `chat_id` under the
// key (its message and stamp); `position` is left at that slot. Blobs that do not decode,
// open or read, removals, read marks and other chats' messages are passed
// over without a word.
std::optional<chat::UpsertOp> find_latest_chat_upsert(std::span<const roster::GroupSlot> slots,
                                                      std::size_t& position, sealing::AccountKey key,
                                                      std::string_view chat_id);

// The page's upserts for the chat, newest slot first: the order they are
// stored in.
std::vector<chat::UpsertOp> collect_group_page_messages(std::span<const roster::GroupSlot> slots,
                                                        sealing::AccountKey key, std::string_view chat_id);

// One page before the chat's history cursor: stores its messages below the
// oldest one held, then moves the cursor to the page's first slot, or
// deletes it when the relay has nothing older (or sent no slot). No cursor:
// 0 without asking the relay. Gives how many messages it stored. A relay
// failure comes with its status; a store failure or an account key that
// does not decode carries its text alone. The cursor stays where it was on
// any failure before it is moved. Holds `history_lock` throughout.
Task<relay::RelayResult<std::size_t>> backfill_chat_history_page(std::shared_ptr<app::App> app, std::string relay,
                                                                 std::string token, identity::MachineFile machine,
                                                                 std::string chat_id, AsyncMutex history_lock);

}  // namespace zelto::sync
