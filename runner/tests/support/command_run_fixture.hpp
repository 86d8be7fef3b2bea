// A Runner with one bot of its own ("b1", in chat "c1") for the command-run
// tests: sessions fed by the test instead of a shell, cards in the store,
// watchers on a test loop, and time that moves only when the test moves it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/tools/bash_session.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

struct StartedCommandTurn {
  std::string chat_id, bot_id, card_id;
  friend bool operator==(const StartedCommandTurn&, const StartedCommandTurn&) = default;
};

class CommandRunFixture {
 public:
  CommandRunFixture();
  ~CommandRunFixture();

  app::App& app() { return fixture.app(); }
  ManualClock& clock() { return fixture.clock(); }

  // A session that stands for `command`, fed by the test.
  std::shared_ptr<tools::BashSession> new_session(std::string_view id, std::string_view command = "ls -la");
  // A running bash card with a run, stored `streaming` in the chat; created
  // an hour before the App was opened unless `created_at` is given.
  void put_card(std::string_view message_id, std::string_view chat_id = "c1", std::string_view bot_id = "b1",
                double created_at = 0);
  // The card's tool body; fails the test when it has none.
  chat::ToolBody card(std::string_view message_id, std::string_view chat_id = "c1");
  // Whether the card's message is stored `complete`.
  bool is_stored_complete(std::string_view message_id, std::string_view chat_id = "c1");
  // The bash-session tool reporting a session of chat c1, bot b1.
  void start(std::string_view call_id, std::shared_ptr<tools::BashSession> session, std::string_view chat_id = "c1",
             std::string_view bot_id = "b1");
  // Adds bot "b2" (of this Runner) to chat c1, which becomes a group, and
  // chat "c2" with b1 only.
  void add_chat_with_bots();
  // The user typed into the session now.
  void type_input(tools::BashSession& session);

  // Moves the App's clock, stopping at every pending deadline on the way
  // and running what became ready.
  void advance(Clock::Duration duration);
  void run() { loop.run_until_idle(); }
  // How many message.updated events were sent since the last call.
  std::size_t take_card_writes();

  // The turns that jobs of kind "command" ran, in order.
  std::vector<StartedCommandTurn> started_turns();

  AppFixture fixture;
  TestLoop loop;
};

}  // namespace zelto::testing
