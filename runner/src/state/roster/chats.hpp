// The chats of the roster: creating, finding, editing and deleting them,
// the unread count, the watched chat, usage and compaction records. Each
// edit is made under the state lock and committed after it is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/chat_usage.hpp"
#include "runner/src/state/records/chat/compaction.hpp"
#include "runner/src/state/roster/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

inline constexpr std::string_view chat_needs_bot_text = "A chat needs at least one bot";
inline constexpr std::string_view unknown_chat_text = "Unknown chat";
inline constexpr std::string_view only_groups_renamed_text = "Only group chats can be renamed";
inline constexpr std::string_view deleting_chat_state_text = "deleting chat state";
// The most bots a group holds.
inline constexpr std::size_t max_group_bots = 6;

// A copy of the first chat with that id.
std::optional<chat::Chat> find_chat(app::App& app, std::string_view chat_id);
// The first chat with that id in the state, for use under the state lock;
// null when there is none.
chat::Chat* find_chat_in(RosterState& state, std::string_view chat_id);

// A "dm" keeps no title and its first bot; any other kind becomes "group"
// with its first six bots. An empty id gets "chat-" and 8 hex digits, a
// created_at of 0 the time now. An id a chat already has gives that chat
// unchanged, announcing nothing. "A chat needs at least one bot", "Unknown
// bot {id}".
Result<chat::Chat> create_chat(app::App& app, chat::ChatMeta requested);
// The first dm whose bots are exactly [bot id], created when missing.
Result<chat::Chat> ensure_direct_chat(app::App& app, std::string_view bot_id, std::optional<std::string> chat_id);

// Group chats only; an absent title clears it.
Status rename_chat(app::App& app, std::string_view chat_id, std::optional<std::string> title);
// The update_chat family: each commits and announces even when it changed
// nothing; "Unknown chat".
Status pin_chat(app::App& app, std::string_view chat_id, std::optional<bool> pinned);
Status add_chat_bot(app::App& app, std::string_view chat_id, std::string_view bot_id);
Status remove_chat_bot(app::App& app, std::string_view chat_id, std::string_view bot_id);
Status set_chat_owner(app::App& app, std::string_view chat_id, std::string_view bot_id);
Status add_bot_to_chat(app::App& app, std::string_view chat_id, std::string_view bot_id);

// Cancels the chat's local turns, schedules its relay group's deletion,
// drops its stored rows with the roster save, announces chat.removed,
// stops its command runs and publishes. An id no chat has runs the same
// steps (its relay group may still hold blobs). A failed save is returned
// with the chat back in the roster and nothing announced.
Status delete_chat(app::App& app, std::string_view chat_id);

// Steps of create_chat before the roster is consulted: an id and creation
// time when missing, the kind's bots and owner; "A chat needs at least one
// bot".
Result<chat::ChatMeta> complete_chat_meta(app::App& app, chat::ChatMeta meta);
// The first direct chat whose one bot is `bot_id`.
const chat::Chat* find_direct_chat_in(const RosterState& state, std::string_view bot_id);

// Zeroes a non-zero unread count, saves and announces roster.changed (the
// roster blob is not published); with `publish` a clear_unread op tells the
// other Devices. A failed save is returned, the count as it was.
Status mark_chat_read(app::App& app, std::string_view chat_id, bool publish);

void set_watched_chat(app::App& app, std::optional<std::string> chat_id);
bool is_chat_watched(app::App& app, std::string_view chat_id);

// Adds one reply's usage to the chat's account, saves and sends chat.usage.
void set_chat_usage(app::App& app, std::string_view chat_id, std::string_view model_id, const chat::TurnUsage& usage,
                    std::uint64_t context_window);
// Adds a reply that a script obtained to the chat's usage (creating one)
// and sends chat.usage; an unknown chat changes nothing.
void add_script_usage(app::App& app, std::string_view chat_id, const agent::AssistantMessage& reply);
// Keeps one compaction per bot; saves; sends no event.
void set_chat_compaction(app::App& app, std::string_view chat_id, std::string_view bot_id,
                         std::optional<chat::Compaction> compaction);

// Adds the chats' relay group names to the pending group deletions, once
// each. Called under the state lock.
void schedule_group_deletion(RosterState& state, std::span<const std::string> chat_ids);

// The title of a chat as lists show it: a group's trimmed title, else its
// bots' display names joined by ", ". Called without the state lock.
std::string join_names(app::App& app, const chat::Chat& chat);

}  // namespace zelto::roster
