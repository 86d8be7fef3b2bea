// One change of a chat's content, as it travels sealed between the Devices
// of one identity, tagged by `op`: "upsert" stores a message, "remove"
// deletes one, "clear_unread" marks the chat read.
//
// Nothing here logs: an upsert carries a whole message, which may hold
// secrets; callers log chat and message ids only.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::chat {

// Stores the message in its chat (its own `chat_id`), inserting it or
// replacing the stored message with the same id.
struct UpsertOp {
  Message message;
  // When this change of the message was made, in seconds since the Unix
  // epoch: past every change of it the sending Device held, so a receiver
  // can tell an old change listed again from a newer one. Left out by
  // Devices that do not stamp, and skipped by readers that do not know it.
  std::optional<double> changed_at;
  friend bool operator==(const UpsertOp&, const UpsertOp&) = default;
};
struct RemoveOp {
  std::string chat_id;
  std::string message_id;
  // When the message was removed, in the same clock as an upsert's
  // `changed_at`: past every change of it the sending Device held, so a
  // receiver keeps a copy brought back by a newer change. Left out as the
  // upsert's is.
  std::optional<double> changed_at;
  friend bool operator==(const RemoveOp&, const RemoveOp&) = default;
};
struct ClearUnreadOp {
  std::string chat_id;
  friend bool operator==(const ClearUnreadOp&, const ClearUnreadOp&) = default;
};

// Alternatives in tag order: positions 0, 1, 2.
using ChatBlob = std::variant<UpsertOp, RemoveOp, ClearUnreadOp>;

}  // namespace zelto::chat

namespace zelto::json {
template <>
inline constexpr auto fields<chat::UpsertOp> = record("Upsert",
    field("message", &chat::UpsertOp::message),
    field("changed_at", &chat::UpsertOp::changed_at, omit_when_absent));
template <>
inline constexpr auto fields<chat::RemoveOp> = record("Remove",
    field("chat_id", &chat::RemoveOp::chat_id),
    field("message_id", &chat::RemoveOp::message_id),
    field("changed_at", &chat::RemoveOp::changed_at, omit_when_absent));
template <>
inline constexpr auto fields<chat::ClearUnreadOp> =
    record("ClearUnread", field("chat_id", &chat::ClearUnreadOp::chat_id));
template <>
inline constexpr auto fields<chat::ChatBlob> = tagged<chat::ChatBlob>("ChatBlob", "op",
    alternative("upsert", "Upsert"),
    alternative("remove", "Remove"),
    alternative("clear_unread", "ClearUnread"));
}  // namespace zelto::json

namespace zelto::chat {

// "upsert", "remove" or "clear_unread".
std::string_view chat_blob_op(const ChatBlob& blob);
// The chat the operation changes: an upsert's message's `chat_id`.
const std::string& chat_blob_chat_id(const ChatBlob& blob);

// The operation a name stands for (0 to 2), or "unknown variant `x`,
// expected one of `upsert`, `remove`, `clear_unread`".
Result<std::size_t> match_chat_blob_op(std::string_view name);

// Compact text, `op` first; the message as its own writer writes it.
void write_chat_blob_json(std::string& out, const ChatBlob& blob);
std::string chat_blob_json(const ChatBlob& blob);

// From an opened blob's plaintext: one object (with `op` anywhere) or array
// (the name first), followed only by white space. The operation's members
// are read as buffered content, so the message's own tags may be given as
// positions.
Result<ChatBlob> read_chat_blob_json(std::string_view plaintext);

}  // namespace zelto::chat
