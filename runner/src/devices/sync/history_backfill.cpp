/*
 * Walks a chat's history backwards through the relay, one page per call, with the cursor in the
 * local store as the only memory between calls. A page is fetched before that cursor, its slots
 * are opened with the account key and reduced to upserts of the chat, and these are stored before
 * the cursor moves. The page fetch and the slot walk keep no state of their own, so other code can
 * use them without the history lock.
 */
#include "runner/src/devices/sync/history_backfill.hpp"

#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/devices/relay/relay_reads.hpp"
#include "runner/src/devices/relay/relay_reply.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/message_rows.hpp"

namespace zelto::sync {
namespace {

inline constexpr std::size_t first_page_room = 4;

relay::RelayCallError text_error(const Error& error) { return relay::relay_error(error.message()); }

// Only the slot's last blob is tried: if it is unusable the slot gives nothing, and an earlier
// blob is not used in its place.
std::optional<chat::UpsertOp> slot_upsert(const roster::GroupSlot& slot, sealing::AccountKey key,
                                          std::string_view chat_id) {
  if (slot.blobs.empty()) return std::nullopt;
  const Result<std::vector<std::uint8_t>> bytes = roster::decode_blob_ciphertext(slot.blobs.back().ciphertext);
  if (!bytes.ok()) return std::nullopt;
  Result<chat::ChatBlob> blob = sealing::open_chat_blob(key, sealing::kind_chat, *bytes);
  if (!blob.ok()) return std::nullopt;
  auto* upsert = std::get_if<chat::UpsertOp>(&*blob);
  // The chat id inside the opened blob is compared too, so a slot listed under the wrong group
  // cannot put its message into this chat.
  if (upsert == nullptr || upsert->message.chat_id != chat_id) return std::nullopt;
  return std::move(*upsert);
}

}  // namespace

Task<relay::RelayResult<roster::GroupPage>> fetch_readable_group_page(const relay::RelayClientState& state,
                                                                      std::string relay, std::string token,
                                                                      std::string group, std::uint64_t limit,
                                                                      std::optional<std::int64_t> before) {
  // A limit of 100 is tried as 100, 50, 25, 12, 6, 3 and 1. Other errors, and a reply still too
  // large at 1, go back to the caller as they are.
  for (;;) {
    relay::RelayResult<roster::GroupPage> page = co_await relay::fetch_group_page(state, relay, token, group, limit, before);
    const bool too_large = !page.ok() && page.error().message == relay::relay_reply_too_large_text;
    if (!too_large || limit <= 1) co_return page;
    limit /= 2;
  }
}

// `position` is both input and output: start it at slots.size() and pass it back unchanged to go
// on from the slot before the last match. It reaches 0 when nothing more is found.
std::optional<chat::UpsertOp> find_latest_chat_upsert(std::span<const roster::GroupSlot> slots,
                                                      std::size_t& position, sealing::AccountKey key,
                                                      std::string_view chat_id) {
  while (position > 0) {
    --position;
    if (std::optional<chat::UpsertOp> upsert = slot_upsert(slots[position], key, chat_id)) return upsert;
  }
  return std::nullopt;
}

std::vector<chat::UpsertOp> collect_group_page_messages(std::span<const roster::GroupSlot> slots,
                                                        sealing::AccountKey key, std::string_view chat_id) {
  std::vector<chat::UpsertOp> upserts;
  // Only a starting size, since many slots may yield nothing; the vector grows past it when
  // needed.
  upserts.reserve(std::min(first_page_room, slots.size()));
  std::size_t position = slots.size();
  while (std::optional<chat::UpsertOp> upsert = find_latest_chat_upsert(slots, position, key, chat_id)) {
    upserts.push_back(std::move(*upsert));
  }
  return upserts;
}

Task<relay::RelayResult<std::size_t>> backfill_chat_history_page(std::shared_ptr<app::App> app, std::string relay,
                                                                 std::string token, identity::MachineFile machine,
                                                                 std::string chat_id, AsyncMutex history_lock) {
  // Taken before the cursor is read: two backfills reading the same cursor would fetch and store
  // the same page twice.
  const AsyncMutexGuard held = co_await history_lock.lock();
  const Result<std::optional<std::int64_t>> cursor =
      co_await run_blocking([&] { return store::read_history_cursor(app::store(*app), chat_id); });
  if (!cursor.ok()) co_return text_error(cursor.error());
  if (!*cursor) co_return std::size_t{0};

  relay::RelayResult<roster::GroupPage> page =
      co_await fetch_readable_group_page(relay_link::relay_client(*app).client_state(), std::move(relay), std::move(token),
                                         store::chat_group_name(chat_id), history_page_slots, **cursor);
  if (!page.ok()) co_return std::move(page).error();

  const Result<keys::PublicKey> account_key = keys::decode_key32(machine.account_dek);
  if (!account_key.ok()) co_return text_error(account_key.error());
  // Parallel lists: the stamp at an index belongs to the message at that index, so both must grow
  // together.
  std::vector<chat::Message> messages;
  std::vector<std::optional<double>> stamps;
  for (chat::UpsertOp& upsert : collect_group_page_messages(page->slots, *account_key, chat_id)) {
    messages.push_back(std::move(upsert.message));
    stamps.push_back(upsert.changed_at);
  }
  // Stored before the cursor moves: a failure in between leaves the old cursor, and the next call
  // fetches this page again instead of skipping it.
  if (Status stored = co_await run_blocking([&] { return store::insert_history_page(app::store(*app), messages, stamps); });
      !stored.ok()) {
    co_return text_error(stored.error());
  }

  std::optional<std::int64_t> next;
  // The next page ends just before this one's first slot: if that has place 40, the next call asks
  // for slots before 40. Without a value the cursor is removed, and later calls return 0 early.
  if (page->has_more && !page->slots.empty()) next = page->slots.front().place;
  if (Status moved = co_await run_blocking([&] { return store::write_history_cursor(app::store(*app), chat_id, next); });
      !moved.ok()) {
    co_return text_error(moved.error());
  }
  // This can be 0 although the cursor moved, when no slot held a usable message, so 0 alone does
  // not mean the history has ended.
  co_return messages.size();
}

}  // namespace zelto::sync
