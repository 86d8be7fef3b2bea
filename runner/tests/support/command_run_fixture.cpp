/*
 * Drives command runs in a test App that has bot "b1" on this device and chat "c1". A test stores
 * a running card, starts a session for it, then types input or moves the clock, and reads the
 * card, the started turns or the update events back. The steps that set something going end in
 * `run()`, so the loop's tasks have caught up before the test looks.
 */
#include "runner/tests/support/command_run_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::testing {

CommandRunFixture::CommandRunFixture() {
  fixture.give_machine_record();
  roster::Bot bot = AppFixture::sample_bot("b1");
  bot.runner_id = fixture.device_id();
  fixture.add_bot(bot);
  fixture.add_chat(AppFixture::sample_chat("c1", {"b1"}));
  // Drops the events of the setup itself, so that later counts hold only what the test caused.
  fixture.take_events();
}

CommandRunFixture::~CommandRunFixture() = default;

std::vector<StartedCommandTurn> CommandRunFixture::started_turns() {
  std::vector<StartedCommandTurn> turns;
  for (const roster::Job& job : fixture.turns().jobs()) {
    if (job.kind == roster::job_kind_command) turns.push_back({job.chat_id, job.bot_id, job.trigger_message_id});
  }
  return turns;
}

std::shared_ptr<tools::BashSession> CommandRunFixture::new_session(std::string_view id, std::string_view command) {
  tools::BashSession::Options options;
  options.id = std::string(id);
  options.command = std::string(command);
  // The session keeps a pointer to the fixture's clock, so it must not be used after the fixture
  // is gone.
  options.clock = &clock();
  return std::make_shared<tools::BashSession>(std::move(options));
}

void CommandRunFixture::put_card(std::string_view message_id, std::string_view chat_id, std::string_view bot_id,
                                 double created_at) {
  // Zero means no time was given: the card is then dated 3600 seconds before the command runs were
  // opened, so 10000 gives 6400.
  if (created_at == 0) created_at = app().command_runs.opened_at() - 3600;
  // As a turn stores it while its call runs.
  chat::Message card = tool_card(message_id, chat_id, bot_id, true, created_at);
  std::get<chat::ToolBody>(card.body).is_running = true;
  card.state = chat::StreamingState{};
  put_message(app().store, card);
}

// A message that is not stored counts as not complete.
bool CommandRunFixture::is_stored_complete(std::string_view message_id, std::string_view chat_id) {
  std::optional<chat::Message> message = roster::read_transcript_message(app(), chat_id, message_id);
  return message && chat::is_complete(message->state);
}

chat::ToolBody CommandRunFixture::card(std::string_view message_id, std::string_view chat_id) {
  std::optional<chat::Message> message = roster::read_transcript_message(app(), chat_id, message_id);
  if (!message) {
    ADD_FAILURE() << "no card " << message_id;
    return {};
  }
  const auto* body = std::get_if<chat::ToolBody>(&message->body);
  if (body == nullptr) {
    ADD_FAILURE() << message_id << " is not a tool card";
    return {};
  }
  return *body;
}

void CommandRunFixture::start(std::string_view call_id, std::shared_ptr<tools::BashSession> session,
                              std::string_view chat_id, std::string_view bot_id) {
  command_runs::session_started(fixture.shared_app(), chat_id, bot_id, call_id, std::move(session), loop.executor());
  run();
}

// Afterwards "c1" is a group of "b1" and "b2", and "b1" is also in "c2", so tests can tell runs
// apart by chat and by bot.
void CommandRunFixture::add_chat_with_bots() {
  roster::Bot bot = AppFixture::sample_bot("b2");
  bot.runner_id = fixture.device_id();
  fixture.add_bot(bot);
  app().roster.state.with_lock([](roster::RosterState& s) {
    for (chat::Chat& chat : s.chats) {
      if (chat.meta.id != "c1") continue;
      chat.meta.kind = "group";
      chat.meta.bot_ids.push_back("b2");
    }
  });
  fixture.add_chat(AppFixture::sample_chat("c2", {"b1"}));
}

void CommandRunFixture::type_input(tools::BashSession& session) {
  const Clock::TimePoint now = clock().now();
  // The time is set before the wake, so a woken waiter already finds the new input.
  session.with_state([&](tools::BashSession::State& s) { s.last_input_at = now; });
  session.changed().wake();
  run();
}

// Stops at each deadline on the way instead of jumping to the end, so tasks wake at their own
// times. With deadlines at 1 and 3 seconds, advancing by 5 stops at 1, 3 and 5. The first `run()`
// lets new tasks set their deadlines, and asking again each round catches those set along the way.
void CommandRunFixture::advance(Clock::Duration duration) {
  const Clock::TimePoint target = clock().now() + duration;
  run();
  while (auto next = clock().next_deadline()) {
    if (*next > target) break;
    clock().advance_to(*next);
    run();
  }
  clock().advance_to(target);
  run();
}

// Takes all waiting events, not just the card updates, so a second call straight after gives 0.
std::size_t CommandRunFixture::take_card_writes() {
  const std::vector<std::string> names = fixture.take_event_names();
  return static_cast<std::size_t>(std::count(names.begin(), names.end(), "message.updated"));
}

}  // namespace zelto::testing
