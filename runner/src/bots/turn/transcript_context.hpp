// The conversation of a chat as one bot sees it: the stored messages of
// its window turned into agent messages (its own replies and tool calls,
// everyone else's words as user messages with bracketed names), and the
// closing notes of a turn.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class AttachmentFiles;

// Without a usable checkpoint a turn sees the chat's newest 400 messages.
inline constexpr std::uint64_t kTurnWindow = 400;

// The message's time in milliseconds: `promoted_at`, else `created_at`,
// truncated, 0 below zero and the largest value above range.
agent::TimestampMs message_timestamp_ms(const chat::Message& message);

// Whether the bot's model (the provider's default without one) takes
// images.
bool bot_model_accepts_images(app::App& app, const roster::Bot& bot);

// After the bot's checkpoint when its anchor still exists (the summary
// first, then every later message), else the newest `limit` messages (all
// without a limit). Only complete messages count. A failed read is logged
// and gives the empty list.
std::vector<agent::AgentMessage> build_transcript_context(app::App& app, AttachmentFiles& attachment_files,
                                                          const chat::Chat& chat, const roster::Bot& bot,
                                                          const std::filesystem::path& working_folder,
                                                          std::optional<std::uint64_t> limit);

// Whether every one of the attachments is here to be shown.
using AttachmentsReady = std::function<bool(std::span<const chat::Attachment>)>;

// build_transcript_context in one read of the window when `ready` (none:
// always) accepts the attachments the window shows; else none. Either way
// `shown` holds those attachments, the newest first, for the caller to
// fetch before it builds the context again.
std::optional<std::vector<agent::AgentMessage>> build_transcript_context_if_ready(
    app::App& app, AttachmentFiles& attachment_files, const chat::Chat& chat, const roster::Bot& bot,
    const std::filesystem::path& working_folder, std::optional<std::uint64_t> limit,
    const AttachmentsReady& ready, std::vector<chat::Attachment>& shown);

// The chat's messages after the bot's compaction anchor (all without a
// record); 0 on a store error.
std::int64_t messages_since_checkpoint(app::App& app, const chat::Chat& chat, const roster::Bot& bot);

// The user message made of one stored user text message, as the transcript
// makes it; none for any other message.
std::optional<agent::AgentMessage> build_synced_turn_input(app::App& app, AttachmentFiles& attachment_files,
                                                           const chat::Message& message,
                                                           const std::filesystem::path& working_folder,
                                                           bool accepts_images);

// Inserts " (id {bot id})" after the first "@name" of each mentioned bot.
std::string annotate_mentions(app::App& app, std::string_view text, std::span<const std::string> mentions);

// "[Attached: {name} ({mime}, {size}) at {path}]" and, for an image the model
// takes, its image parts; the fetch-failure text when the copy fails.
std::vector<agent::ContentPart> attachment_content_parts(app::App& app, AttachmentFiles& attachment_files,
                                                         const chat::Attachment& attachment,
                                                         const std::filesystem::path& working_folder,
                                                         bool accepts_images);

// Stands in the model's context for a stored message that does not read.
inline constexpr std::string_view kUnreadableMessageNote =
    "[A message of this chat could not be read and is left out here.]";

// A user message of one text part.
agent::UserMessage user_text_message(std::string_view text, agent::TimestampMs timestamp);

// The texts placed after the transcript.
struct TurnNotes {
  std::optional<std::string> first;   // the recent-chats note
  std::optional<std::string> middle;  // the turn prompt
  std::optional<std::string> last;    // the set-up greeting
};

struct TurnMessages {
  std::vector<agent::AgentMessage> messages;
  std::vector<std::size_t> boundaries;
};

// The context with the notes appended as user messages (stamped now) and
// "Continue." in the middle place when there is no middle note and the
// context is empty or ends with an assistant message; the boundaries are
// those of the context.
TurnMessages assemble_turn_messages(std::vector<agent::AgentMessage> messages, const TurnNotes& notes,
                                    const Clock& clock);

// The count of messages, then the start of the last run of assistant and
// tool-result messages; zeros removed.
std::vector<std::size_t> reply_boundaries(std::span<const agent::AgentMessage> messages);

// The list as a summariser receives it: compaction messages as the user
// message of their summary, other custom messages left out.
std::vector<agent::AgentMessage> expand_compaction_messages(std::span<const agent::AgentMessage> messages);

}  // namespace zelto::turn
