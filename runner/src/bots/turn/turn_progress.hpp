// One run of the agent loop as the chat shows it: the bot's text messages
// that stream and complete or fail, its tool cards, the chat's usage, the
// live turn's activity and the promotion of steering messages. The turn
// makes one TurnProgress per run, hands `turn_listener` to the agent loop
// and, once the loop is over, calls finish_turn_messages and reads the
// outcome fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/messages/agent_event.hpp"
#include "runner/src/bots/turn/streamed_text.hpp"
#include "runner/src/state/records/chat/author.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// The label the turn's tool catalog gives a tool ("Used {label}" on script
// cards); none for names it does not know.
using ToolCatalogLabel = std::function<std::optional<std::string>(std::string_view tool_name)>;

// The error text of a failed reply that carries none.
inline constexpr std::string_view provider_error_text = "The provider returned an error";
// The custom message kind by which the agent reports a steering message it
// has read.
inline constexpr std::string_view steering_message_kind = "zelto_steering";

// A tool card of the turn: the call and its card message.
struct TurnCard {
  std::string call_id;
  std::string message_id;
  // A web card whose end came: a provider may give two of its own calls
  // one id, and each end belongs to the first card still waiting for one.
  bool ended = false;
  friend bool operator==(const TurnCard&, const TurnCard&) = default;
};

// What a TurnProgress is made from.
struct TurnFacts {
  std::shared_ptr<app::App> app;
  std::string job_id;
  std::string chat_id;
  std::string bot_id;
  std::string model;  // the provider's model id, for the chat's usage
  std::uint64_t context_window = 0;  // 0 when the provider gives none
  ToolCatalogLabel catalog;          // empty: no tool has a label
};

struct TurnProgress {
  explicit TurnProgress(TurnFacts facts);

  // The bot's text message being written; absent between text parts.
  std::optional<chat::Message> current;
  std::string job_id;
  std::string chat_id;
  chat::Author author;  // the turn's bot
  std::string bot_id;
  std::string model;
  std::vector<TurnCard> cards;
  // Steering messages the agent took in whose model request has not
  // started yet: (chat id, message id).
  std::vector<std::pair<std::string, std::string>> unsent_steering;
  // Tool names and script labels, each once, in first-use order.
  std::vector<std::string> tools_used;
  // The error text of the last reply that ended with an error.
  std::optional<std::string> error;
  // The text of the last message this turn completed.
  std::optional<std::string> last_reply;
  Clock::TimePoint last_publish;
  std::shared_ptr<app::App> app;
  ToolCatalogLabel catalog;
  std::uint64_t context_window = 0;
  // Text parts of the current reply already completed as messages.
  std::size_t blocks_done = 0;
  // Bytes of the current reply's last text part already published.
  std::size_t published_len = 0;
  bool replied = false;
  bool failed = false;
  // While a reply that asks for no tool ends, its writes may be the turn's
  // last, so each takes the turn's note as begun with it; `end_noted` holds
  // once one did, until a later model request notes the turn again.
  bool writes_may_end_turn = false;
  bool end_noted = false;
  // The turn's finished messages that did not reach the store for a reason
  // of this Device (a full disk), each in its failed form as the clients
  // were shown it; stored once the store takes them again.
  std::vector<chat::Message> unstored;

  // Searches of the last text part, kept so a reply costs linear time.
  PublishScan publish_scan;
  PassPrefixGuard pass_guard;
};

using SharedTurnProgress = std::shared_ptr<Guarded<TurnProgress>>;

SharedTurnProgress new_turn_progress(TurnFacts facts);

// Applies one event under the progress's lock: on the calling worker when
// handle_agent_event_in_memory takes it, else on the blocking pool.
Task<void> on_agent_event(SharedTurnProgress progress, agent::AgentEvent event);
// on_agent_event as the agent loop's observer.
std::shared_ptr<const agent::OnEvent> turn_listener(SharedTurnProgress progress);

// Applies one event; the store's failures are the store's.
void handle_agent_event(TurnProgress& progress, const agent::AgentEvent& event);
// Applies one event as handle_agent_event does when that makes no store call
// (a streamed delta that moves no shown text, an event the chat does not
// show); false, leaving the progress as handle_agent_event expects it, for
// any other.
bool handle_agent_event_in_memory(TurnProgress& progress, const agent::AgentEvent& event);

// Stores a message of the turn with its event; with `publish` the other
// Devices get it; while `writes_may_end_turn`, the turn's note as begun
// goes in the same transaction. A failure is logged: a turn has no caller
// to tell. A finished message that does not reach the store for a reason
// of this Device is not lost in silence: the clients here are shown it
// failed with the store's error text, which the relay status carries too,
// the turn fails with that text and the message waits in `unstored`. False
// then.
bool store_turn_message(TurnProgress& progress, const chat::Message& message, bool publish);
// The stored message of the turn's chat.
std::optional<chat::Message> read_turn_message(const TurnProgress& progress, std::string_view message_id);

// A new message of the turn's chat and bot with an empty text body.
chat::Message new_turn_text_message(const TurnProgress& progress);
// Completes the message with the trimmed text, or drops it when that is
// empty or a pass.
void complete_text_block(TurnProgress& progress, chat::Message message, std::string_view text);

// After the agent loop, whatever its outcome: no message of the turn is
// left streaming, running cards are stopped and this chat's and bot's
// command sessions go to the user.
void finish_turn_messages(TurnProgress& progress);

// The waits between tries to store what the turn of the job could not (a
// full disk), after which it is given up with "storing a reply the store
// refused" logged and the turn is left unended, so the next start shows it
// failed. Each try publishes what it stored to the other Devices; the turn
// ends once all is stored.
Task<void> store_unstored_messages(std::shared_ptr<app::App> app, std::string job_id,
                                   std::vector<chat::Message> messages);

}  // namespace zelto::turn
