/*
 * Forwards the bash-session tool's calls to the registry operations, adding the chat and bot fixed
 * at construction, so the tool need only name a call or a session.
 */
#include "runner/src/state/command_runs/command_session_host.hpp"

#include "runner/src/state/command_runs/command_runs.hpp"

namespace zelto::command_runs {

CommandSessionHost::CommandSessionHost(std::shared_ptr<app::App> app, std::string chat_id, std::string bot_id,
                                       boost::asio::any_io_executor watchers)
    : app_(std::move(app)), chat_id_(std::move(chat_id)), bot_id_(std::move(bot_id)), watchers_(std::move(watchers)) {}

void CommandSessionHost::register_session(std::string_view tool_call_id, std::shared_ptr<tools::BashSession> session) {
  // Hands over the App's shared pointer where the calls below pass a plain reference: the
  // session's watcher keeps its own share and may outlive this host.
  session_started(app_, chat_id_, bot_id_, tool_call_id, std::move(session), watchers_);
}

std::shared_ptr<tools::BashSession> CommandSessionHost::get(std::string_view session_id) {
  return find_command_session(*app_, chat_id_, bot_id_, session_id);
}

void CommandSessionHost::finished(std::string_view session_id) { session_ended(*app_, session_id); }

}  // namespace zelto::command_runs
