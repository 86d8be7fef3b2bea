// The Runner's bookkeeping of command runs: a `bash` call shows in its chat
// as a command card (a tool message whose body holds a CommandRun) while the
// command runs in a bash session that may outlive the call. These
// operations on the registry keep each card in step with its session, apply
// the stop rules and hand live runs over to the user; a session's watcher
// (command_session_watcher.hpp) follows it between them, and the cards a
// killed process left open are closed at start (stale_command_runs.hpp).
// Every card change is one card update under the registry's card_lock
// (command_card_update.hpp); the entries lock is released before any
// session is stopped, any card written and any job started.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "runner/src/state/command_runs/command_run_registry.hpp"
#include "runner/src/state/records/chat/command_run.hpp"

namespace zelto::app {
class App;
}

namespace zelto::command_runs {


// ---- The turn -------------------------------------------------------------

// A `bash` call started and its card was written.
void register_command_card(app::App& app, std::string_view chat_id, std::string_view bot_id, std::string_view call_id,
                           std::string_view message_id);
// A `bash` call ended: the tool body gets the summary and result, and its
// run follows the session (or, without one, the call's end).
void finish_command_card(app::App& app, std::string_view chat_id, std::string_view call_id, std::string_view message_id,
                         std::string_view summary, std::string_view result_text, bool is_error);
// The turn ended with this card still running: a run without a session is
// closed as "stopped"; a session's own watcher looks after its card.
void stop_unstarted_command_run(app::App& app, std::string_view chat_id, std::string_view call_id,
                                std::string_view message_id);
// The turn ended: every card of the chat and bot whose session still runs
// is handed over to the user.
void hand_over_turn_runs(app::App& app, std::string_view chat_id, std::string_view bot_id);
// The bot waits on a session: when it waits for input, its card goes to the
// user.
void hand_over_if_waiting(app::App& app, std::string_view chat_id, std::string_view bot_id, std::string_view session_id);

// ---- The command tool's permission flow -----------------------------------

// The card of the tool call, when the turn registered one.
std::optional<std::string> command_card_id(app::App& app, std::string_view chat_id, std::string_view call_id);
void mark_run_asking(app::App& app, std::string_view chat_id, std::string_view message_id, std::string reason,
                     std::optional<std::string> rule);

enum class PermissionDecision : std::uint8_t { allowed, always, denied, expired, dismissed };
// Writes the decision, and the state and rule it leads to; a denial after
// the call's handle fired (the user stopped the chat) reads "stopped".
void apply_permission_decision(app::App& app, std::string_view chat_id, std::string_view message_id,
                               PermissionDecision decision, const CancellationToken& call_cancel);

using CommandRunChange = std::function<void(chat::CommandRun&)>;
void update_command_run(app::App& app, std::string_view chat_id, std::string_view message_id,
                        const CommandRunChange& change);
// The command tool's three changes.
void mark_run_checking(chat::CommandRun& run, std::string device);  // "checking", under review on `device`
void mark_run_allowed(chat::CommandRun& run);                       // "running"
void mark_run_unanswered(chat::CommandRun& run, std::string reason);  // "denied", nobody to ask

// ---- Sessions -------------------------------------------------------------

std::shared_ptr<tools::BashSession> find_command_session(app::App& app, std::string_view chat_id, std::string_view bot_id,
                                                         std::string_view session_id);
bool is_session_registered(app::App& app, std::string_view session_id);
void forget_command_session(app::App& app, std::string_view session_id);
// Writes the session's state into its card; whether a card was written.
bool refresh_command_card(app::App& app, std::string_view session_id);
RunLimits command_run_limits(app::App& app);

// The follow-up turn a session's end calls for: the chat, bot and card of
// the entry whose call returned while the session ran, when it has a card
// and the session ended other than by a stop.
struct FollowUp {
  std::string chat_id, bot_id, card_id;
};
std::optional<FollowUp> command_follow_up(app::App& app, std::string_view session_id);

// The bash-session tool started a session for one of the scope's calls:
// attaches it (or adds an entry), stops the earliest live sessions beyond
// the limit, writes the card and starts the session's watcher on
// `watchers`.
void session_started(const std::shared_ptr<app::App>& app, std::string_view chat_id, std::string_view bot_id,
                     std::string_view call_id, std::shared_ptr<tools::BashSession> session,
                     const boost::asio::any_io_executor& watchers);
// The session ended while its tool call still waited on it: its card is
// written and the session forgotten at once.
void session_ended(app::App& app, std::string_view session_id);

// ---- Stop rules -----------------------------------------------------------

// Stops every session of the chat with "Stopped"; entries stay.
void stop_chat_command_runs(app::App& app, std::string_view chat_id);
// The same, for one bot's entries of the chat only.
void stop_bot_command_runs(app::App& app, std::string_view chat_id, std::string_view bot_id);
// Drops the entries whose chat is gone or no longer lists their bot and
// stops their sessions.
void stop_runs_of_deleted_chat_or_bot(app::App& app);
// Stops every session with "Stopped when Zelto quit" and writes every card
// before it returns.
void stop_command_sessions_on_quit(app::App& app);

}  // namespace zelto::command_runs
