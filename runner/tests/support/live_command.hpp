// A command a bot left running in a chat, for the tests of what a turn does
// with its bot's command runs: a bash card stored streaming and registered
// with the App's command-run registry, and a session fed by the test (no
// shell) attached to it, its watcher on `watchers`.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/src/tools/bash_session.hpp"
#include "runner/src/state/records/chat/command_run.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

struct LiveCommand {
  std::string chat_id, card_id;
  std::shared_ptr<tools::BashSession> session;
};

// The card is "{card_id}" and its call "call-{card_id}".
LiveCommand start_live_command(AppFixture& fixture, const boost::asio::any_io_executor& watchers,
                               std::string_view chat_id, std::string_view bot_id, std::string_view card_id,
                               std::string_view session_id);

// The card's run as stored; none without one.
std::optional<chat::CommandRun> stored_run(AppFixture& fixture, const LiveCommand& command);

}  // namespace zelto::testing
