// Chat content: storing and removing messages with their events and unread
// bookkeeping, paging transcripts, the chat view, chat ops for the other
// Devices, promoting a steering message, uploading every chat again, and
// system notices. Every writer of a chat's messages goes through here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

inline constexpr std::string_view storing_message_text = "storing transcript message";
inline constexpr std::string_view removing_message_text = "removing transcript message";
inline constexpr std::string_view paging_transcript_text = "paging transcript";
inline constexpr std::string_view reading_message_text = "reading transcript message";
inline constexpr std::string_view promoting_message_text = "promoting steering message";
inline constexpr std::string_view dropping_queued_chat_text = "dropping a chat's queued blobs to upload it again";
inline constexpr std::string_view reading_chat_again_text = "reading a chat to upload it again";
inline constexpr std::string_view encrypting_chat_op_text = "encrypting chat op";
inline constexpr std::string_view requeueing_attachment_text = "queueing an attachment again";
// The newest messages the chat view carries.
inline constexpr std::uint64_t chat_view_page = 60;
inline constexpr std::size_t client_detail_chars = 400;
// The local API's frames hold 16 MiB, so what its events and replies carry
// is bounded: a message's text in the client form, and the messages of one
// page (or of all chats of a bootstrap together). A page always holds its
// newest message; what else passes the budget is left to the next page.
inline constexpr std::size_t client_text_bytes = 1u << 20;
inline constexpr std::size_t max_page_bytes = 8u << 20;
// Ends a text cut to client_text_bytes; filled with the whole text's size.
inline constexpr std::string_view client_text_cut_note =
    "\n\n[This message is cut here for display: it holds {} in all.]";
inline constexpr std::size_t client_command_chars = 8000;

// Whether the store holds a history mark for the chat (older pages to
// fetch from the other Devices); a store error counts as false.
bool has_history_mark(app::App& app, std::string_view chat_id);

// A bot's message the user has yet to see: a finished text, a pending
// permission card, a command run asking for permission.
bool counts_as_unread(const chat::Message& message);
// The lighter form events and pages carry (also the sync copy of a tool
// card): tool arguments and result null, detail cut to 400 characters;
// permission arguments null, a computer card's command cut to 8000; a text
// past client_text_bytes cut there with client_text_cut_note.
chat::Message message_for_clients(chat::Message message);

// Inserts or updates the message as a change made here, stamped past the
// stored one: message.added or message.updated (client form) when the
// stored JSON changed, unread bookkeeping, the op for the
// other Devices when `publish`. A message of no chat is dropped. A write
// that did not reach the store is returned (and logged): no event, no op,
// the unread count as it was.
Status store_message(app::App& app, const chat::Message& message, bool publish);
// store_message for what may be a turn's last write: the turn's note as
// begun (store/begun_turns) goes in the same transaction, so a process that
// ends right after the write leaves no sign of a turn that did end.
Status store_turns_last_message(app::App& app, const chat::Message& message, bool publish, std::string_view job_id);
// Stores messages from another Device (nothing published) as store_message
// would, in order and in one transaction, so a batch costs one commit. Each
// goes in only when its change is newer than what this Device holds of the
// message (its stored copy or its removal, by the stamps the changes carry:
// store::ChangeStamp::received). When
// that transaction fails, each message is stored by itself, so one the
// store refuses keeps none of the others out; the first of them that does
// not reach the store for a reason of this Device (local_failure.hpp) ends
// the batch, so none after it lands out of order.
struct StoredMessages {
  // For each message stored, from the first on: whether it was new in its
  // chat (never one refused).
  std::vector<bool> new_in_chat;
  // The places of the changes refused as older than what is held, in order.
  std::vector<std::size_t> refused;
  // Why the message after them did not reach the store; ok when all did.
  Status failure;
};
StoredMessages store_messages(app::App& app, std::span<const chat::UpsertOp> upserts);
// Deletes the message's row and marks it removed, so that no change of it
// older than the removal brings it back; its op, when `publish`, carries
// the mark's stamp. A delete that did not reach the store is returned (and
// logged), with no event and no op.
Status remove_message(app::App& app, std::string_view chat_id, std::string_view message_id, bool publish);
// A removal from another Device (nothing published), by the stamp its op
// carries (store::remove_message_row's rules). True when it was refused as
// older than the copy held; nothing changed then.
Result<bool> apply_message_removal(app::App& app, const chat::RemoveOp& op);

struct MessagesPage {
  std::vector<chat::Message> messages;  // client form, oldest first
  bool has_more = false;
};
// The `limit` messages before `before` (the newest with none or one of
// another chat), fewer when their JSON passes `byte_budget`, which is
// lowered by what the page takes; has_more also when older history waits
// on the relay.
MessagesPage page_messages(app::App& app, std::string_view chat_id, std::optional<std::string_view> before,
                           std::uint64_t limit, std::size_t& byte_budget);
// The same within max_page_bytes.
MessagesPage page_messages(app::App& app, std::string_view chat_id, std::optional<std::string_view> before,
                           std::uint64_t limit);
// The chat's header, unread count and usage with its newest 60 messages,
// within `byte_budget` as page_messages keeps it.
json::Value chat_view(app::App& app, const chat::Chat& chat, std::size_t& byte_budget);
json::Value chat_view(app::App& app, const chat::Chat& chat);

std::optional<chat::Message> read_transcript_message(app::App& app, std::string_view chat_id,
                                                     std::string_view message_id);
// Marks the message taken in by the running turn, once, at the clock's
// time or just past `sorts_after` when the clock is behind it; publishes it
// and sends no event.
bool promote_steering_message(app::App& app, std::string_view chat_id, std::string_view message_id,
                              double sorts_after = 0);
// Queues every avatar and every chat's transcript for the other Devices
// again, with the clear_unread op placed so they end with this unread count.
void reupload_chats(app::App& app);
void requeue_attachment(app::App& app, const std::optional<std::string>& chat_id, const chat::Attachment& attachment);

// What an upsert brings to the message's relay slot, which decides whether
// the relay keeps the blob it already holds there (keep-first).
//   new_state: the message as it is now, after a change: a streamed reply
//     completed, a card decided or finished. It must replace what the slot
//     holds, or the other Devices keep the message's first form for good.
//   copy_again: a copy uploaded once more, as by reupload_chats; the slot
//     keeps what it holds, so an older copy never covers a newer state that
//     reached the relay first. A tool card without a command run is the
//     exception and replaces it.
enum class UpsertUpload { new_state, copy_again };

// Seals the op under the account key and queues it in the chat's group;
// nothing without a machine record or a decodable account key.
void publish_chat_op(app::App& app, const chat::ChatBlob& op, UpsertUpload upload = UpsertUpload::new_state);
// Publishes a copy of a stored message (such as its client form) with the
// stamp of the change the store holds.
void publish_stored_copy(app::App& app, chat::Message copy);
// The sealed outbox entry that publish_chat_op queues, for a caller that
// queues it in a transaction of its own; none where publish_chat_op queues
// nothing (a sealing failure is logged).
std::optional<store::OutboxEntry> chat_op_entry(app::App& app, const chat::ChatBlob& op,
                                                UpsertUpload upload = UpsertUpload::new_state);

// A new system notice in the chat, stored and published.
Status post_system_notice(app::App& app, std::string_view chat_id, std::string text);

}  // namespace zelto::roster
