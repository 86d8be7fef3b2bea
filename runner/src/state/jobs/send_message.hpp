// The user's message: checked, stored, handed to a running turn, and
// answered by the chat's bots (one job in a direct chat, rounds in a group).
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/records/chat/attachment.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

inline constexpr std::string_view empty_message_text = "Empty message";
inline constexpr std::string_view uploading_attachment_text = "uploading an attachment";

// The most text one message may hold: the whole window of the largest
// catalog model (about 1,050,000 tokens) at about four bytes a token, with
// room to spare. A longer text belongs in an attached file.
inline constexpr std::size_t max_message_text_bytes = 8 * 1024 * 1024;

// "The message is too long ({size}); a message holds at most 8 MB of text.
// Attach a long text as a file instead." past max_message_text_bytes.
Status check_message_text_size(std::string_view text);

struct MessageToSend {
  std::string chat_id;
  std::string text;
  // Replaces the generated "msg-" id when not empty.
  std::optional<std::string> message_id;
  // Already imported into the files folder.
  std::vector<chat::Attachment> attachments;
  // Bot ids the client named.
  std::vector<std::string> mentions;
};

// chats.send: "Empty message" for blank text without attachments, the
// size check's error, "Unknown chat"; otherwise the stored message (text trimmed, mentions resolved,
// attachments queued for the other Devices), after the answering jobs or
// rounds were started.
Task<Result<chat::Message>> send_user_message(std::shared_ptr<app::App> app, MessageToSend message);

// Whether the "@" at byte `at` of the text mentions the name: no letter or
// number before it, the name after it (ASCII case ignored) and then the end
// or a character that is no letter, number or "_".
bool mention_matches_at(std::string_view text, std::size_t at, std::string_view name);

// The kept mentions: the explicit ids of roster bots, first occurrences in
// order, then the bots whose unambiguous name the text mentions.
std::vector<std::string> resolve_mentions(std::span<const roster::Bot> bots, std::string_view text,
                                          std::span<const std::string> explicit_ids);

// (mentioned, others), each in input order; no ids: every bot is in others.
std::pair<std::vector<roster::Bot>, std::vector<roster::Bot>> partition_mentioned_bots(
    std::vector<roster::Bot> bots, std::span<const std::string> mention_ids);
// The chat's bots the roster knows, in chat order, mentioned ones first.
std::vector<roster::Bot> bots_in_answer_order(app::App& app, const chat::Chat& chat, std::span<const std::string> mention_ids);

// Whether the user wrote a complete message in the chat after the anchor;
// false for an unknown chat or a failing read.
bool user_spoke_after(app::App& app, std::string_view chat_id, std::string_view anchor_message_id);

}  // namespace zelto::jobs
