/*
 * Puts a running command into an App without starting a process, and reads its run back from the
 * store. The card is stored first, then registered under its call id, and last the session is
 * reported as started under that same id.
 */
#include "runner/tests/support/live_command.hpp"

#include <utility>
#include <variant>

#include "runner/src/state/command_runs/command_runs.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::testing {

LiveCommand start_live_command(AppFixture& fixture, const boost::asio::any_io_executor& watchers,
                               std::string_view chat_id, std::string_view bot_id, std::string_view card_id,
                               std::string_view session_id) {
  LiveCommand command{std::string(chat_id), std::string(card_id), nullptr};
  chat::Message card = tool_card(command.card_id, chat_id, bot_id, true, fixture.app().clock.wall_seconds());
  // The body says running and the message says streaming; both are set before the card is stored.
  std::get<chat::ToolBody>(card.body).is_running = true;
  card.state = chat::StreamingState{};
  put_message(fixture.app().store, card);
  const std::string call_id = "call-" + command.card_id;
  // `session_started` below is given the call id but not the card id, so this link between the two
  // has to exist first.
  command_runs::register_command_card(fixture.app(), chat_id, bot_id, call_id, command.card_id);
  tools::BashSession::Options options;
  options.id = std::string(session_id);
  options.command = "sleep 100";
  // The session keeps a pointer to the fixture's clock, so the fixture must outlive it.
  options.clock = &fixture.clock();
  command.session = std::make_shared<tools::BashSession>(std::move(options));
  command_runs::session_started(fixture.shared_app(), chat_id, bot_id, call_id, command.session, watchers);
  return command;
}

std::optional<chat::CommandRun> stored_run(AppFixture& fixture, const LiveCommand& command) {
  const std::optional<chat::Message> card =
      roster::read_transcript_message(fixture.app(), command.chat_id, command.card_id);
  // A missing card and a card of another body type both end as no run.
  const auto* body = card ? std::get_if<chat::ToolBody>(&card->body) : nullptr;
  if (body == nullptr) return std::nullopt;
  return body->run;
}

}  // namespace zelto::testing
