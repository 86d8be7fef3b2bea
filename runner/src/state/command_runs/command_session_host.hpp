// The bash-session tool's host for one chat and one bot: the sessions it
// starts join the App's command-run registry, and it finds only the
// sessions of its own chat and bot.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string>
#include <string_view>

#include "agent/src/tools/command_run_host.hpp"
#include "runner/src/state/jobs/chat_bot_scope.hpp"

namespace zelto::app {
class App;
}

namespace zelto::command_runs {


class CommandSessionHost final : public tools::CommandRunHost {
 public:
  // Session watchers run on `watchers`.
  CommandSessionHost(std::shared_ptr<app::App> app, std::string chat_id, std::string bot_id,
                     boost::asio::any_io_executor watchers);
  // The turn's scope serves as the bash-session tool's host through this.
  CommandSessionHost(const jobs::ChatBotScope& scope, boost::asio::any_io_executor watchers)
      : CommandSessionHost(scope.app, scope.chat_id, scope.bot_id, std::move(watchers)) {}

  // session_started
  void register_session(std::string_view tool_call_id, std::shared_ptr<tools::BashSession> session) override;
  // find_session
  std::shared_ptr<tools::BashSession> get(std::string_view session_id) override;
  // session_ended
  void finished(std::string_view session_id) override;

  const std::string& chat_id() const { return chat_id_; }
  const std::string& bot_id() const { return bot_id_; }

 private:
  std::shared_ptr<app::App> app_;
  std::string chat_id_;
  std::string bot_id_;
  boost::asio::any_io_executor watchers_;
};

}  // namespace zelto::command_runs
