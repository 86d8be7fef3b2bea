// The sign-in cards of a chat: the permission card with the tool "connect"
// that a bot posts when a plugin's server needs a sign-in, kept to one live
// card per plugin, Runner and chat, and rewritten as the sign-in advances.
// The push notice of any message that waits for the user lives here too.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

inline constexpr std::string_view reading_sign_in_cards_text = "reading sign-in cards";

// "{name} has nothing to sign in to." and "{name} is already signed in.".
std::string nothing_to_sign_in_text(std::string_view plugin_name);
std::string already_signed_in_text(std::string_view plugin_name);

// The first server, by name, that is an http server with oauth sign-in;
// none when the plugin is not installed or has no such server.
std::optional<std::string> find_sign_in_server(app::App& app, std::string_view plugin_id);

// Installed and its status reads "ready".
bool is_plugin_ready(app::App& app, std::string_view plugin_id);

// Sets a sign-in card's decision, its summary when one is given, and its
// link and code (cleared when none), then stores it with publishing. A
// message of another body is stored again unchanged; a missing one is left.
void update_sign_in_card(app::App& app, std::string_view chat_id, std::string_view message_id,
                         std::string_view decision, std::optional<std::string> summary,
                         std::optional<std::string> link = std::nullopt, std::optional<std::string> code = std::nullopt);

// update_sign_in_card without link or code, only while the card's decision
// is exactly "allowed".
void update_card_if_allowed(app::App& app, std::string_view chat_id, std::string_view message_id,
                            std::string_view decision, std::string summary);

// Every "pending" or "allowed" card of the plugin, in any chat, posted by a
// bot of this Runner, becomes "connected" ("Signed in to {name}.").
void mark_sign_in_cards_connected(app::App& app, std::string_view plugin_id, std::string_view plugin_name);

// "Confirmation needed: {attention text}" to the user's other Devices, with
// the message id, for a bot's message that waits for the user.
Task<void> push_attention_notice(std::shared_ptr<app::App> app, chat::Message message);

// The chat's sign-in card for the plugin: the newest pending one of the
// asking bot's Runner when the user has not written since (older ones are
// dismissed), else a new one, stored, published and pushed. Errors are the
// texts the bot reads.
Task<Result<chat::Message>> post_connect_card(std::shared_ptr<app::App> app, std::string chat_id, std::string bot_id,
                                              std::string plugin_id);

}  // namespace zelto::mcp_tools
