#include "runner/src/bots/turn/turn_progress.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/turn/tool_cards.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/jobs/jobs_room.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"
#include "runner/src/state/records/chat/chat_usage.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/store/local_failure.hpp"
#include "runner/src/state/store/write_check.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"

namespace zelto::turn {

namespace {

namespace ae = agent::agent_event;
namespace se = agent::assistant_event;

std::vector<std::string_view> text_parts(const agent::AssistantMessage& message) {
  std::vector<std::string_view> parts;
  for (const auto& part : message.content) {
    if (const auto* text = std::get_if<agent::TextPart>(&part)) parts.push_back(text->text.view());
  }
  return parts;
}

void restart_part(TurnProgress& progress) {
  progress.published_len = 0;
  progress.publish_scan = PublishScan();
  progress.pass_guard.reset();
}

chat::Message take_current(TurnProgress& progress) {
  if (!progress.current) return new_turn_text_message(progress);
  chat::Message message = std::move(*progress.current);
  progress.current.reset();
  return message;
}

// A message shown while streaming that no text will complete: takes it out
// of the chat again.
void withdraw(TurnProgress& progress, const chat::Message& message) {
  if (std::holds_alternative<chat::StreamingState>(message.state)) {
    (void)roster::remove_message(*progress.app, message.chat_id, message.id, true);  // logged, as a stored message is
  }
}

// `current` goes without a completion; what it showed stays, complete.
void drop_current(TurnProgress& progress) {
  if (!progress.current) return;
  chat::Message message = std::move(*progress.current);
  progress.current.reset();
  message.state = chat::CompleteState{};
  store_turn_message(progress, message, true);
}

void on_reply_start(TurnProgress& progress) {
  drop_current(progress);
  progress.blocks_done = 0;
  restart_part(progress);
  progress.last_publish = app::clock(*progress.app).now();
}

// False, with nothing changed but the memoised scans (which answer the same
// when asked again), when the snapshot needs a store call and `may_store` is
// false.
bool on_streamed_text(TurnProgress& progress, const agent::AssistantMessage& partial, bool may_store) {
  // Group and routine prompts let a bot stay silent with exactly PASS.
  if (whole_reply_may_be_pass(partial)) return true;
  const std::vector<std::string_view> parts = text_parts(partial);
  if (parts.empty()) return true;
  if (progress.blocks_done + 1 < parts.size()) {
    if (!may_store) return false;
    for (std::size_t i = progress.blocks_done; i + 1 < parts.size(); ++i) {
      complete_text_block(progress, take_current(progress), parts[i]);
      ++progress.blocks_done;
    }
    restart_part(progress);
  }
  const std::string_view last = parts.back();
  if (progress.pass_guard.holds(last)) return true;
  const Clock::TimePoint now = app::clock(*progress.app).now();
  const auto length = progress.publish_scan.boundary(last, progress.published_len, now - progress.last_publish);
  if (!length) return true;
  const std::string_view shown = turn::trim_trailing_white_space(last.substr(0, *length));
  const bool stores = !shown.empty() || progress.current;
  if (stores && !may_store) return false;
  progress.published_len = *length;
  progress.last_publish = now;
  if (!stores) return true;
  chat::Message message = take_current(progress);
  message.body = chat::TextBody{std::string(shown), {}, {}};
  message.state = chat::StreamingState{};
  store_turn_message(progress, message, true);
  progress.current = std::move(message);
  return true;
}

chat::TurnUsage turn_usage_of(const agent::Usage& usage) {
  return chat::TurnUsage{usage.input,        usage.output,       usage.cache_read,
                         usage.cache_write, usage.total_tokens, usage.cost.total};
}

// The reply's last text part, or `error` when it has none, stored failed
// with `error`; the parts before it are completed.
void store_failed_reply(TurnProgress& progress, const std::vector<std::string_view>& parts, std::string error) {
  // With no text part at all nothing is completed and the error is the body.
  if (!parts.empty()) {
    for (std::size_t i = std::min(progress.blocks_done, parts.size() - 1); i + 1 < parts.size(); ++i) {
      complete_text_block(progress, take_current(progress), parts[i]);
    }
  }
  chat::Message message = take_current(progress);
  message.created_at = app::clock(*progress.app).wall_seconds();
  const std::string_view text = parts.empty() ? std::string_view() : text::trim_unicode(parts.back());
  message.body = chat::TextBody{text.empty() ? error : std::string(text), {}, {}};
  message.state = chat::FailedState{std::move(error)};
  store_turn_message(progress, message, true);
  progress.blocks_done = parts.size();
}

void end_reply(TurnProgress& progress, const agent::AssistantMessage& reply) {
  using agent::StopReason;
  if (!agent::is_failed(reply.stop_reason)) {
    const chat::TurnUsage usage = turn_usage_of(reply.usage);
    if (chat::has_tokens(usage)) {
      roster::set_chat_usage(*progress.app, progress.chat_id, progress.model, usage, progress.context_window);
    }
  }
  const std::vector<std::string_view> parts = text_parts(reply);
  // A reply cut off because serve quits stays, with all it had received,
  // failed with the quit's text; it is not the provider's failure.
  if (reply.stop_reason == StopReason::Aborted && jobs::room(*progress.app).quitting) {
    store_failed_reply(progress, parts, std::string(chat::outcome_stopped_at_quit));
    return;
  }
  if (reply.stop_reason != StopReason::Error) {
    if (is_pass_text(agent::assistant_text(reply))) {
      if (progress.current) withdraw(progress, *progress.current);
      progress.current.reset();
      return;
    }
    for (std::size_t i = std::min(progress.blocks_done, parts.size()); i < parts.size(); ++i) {
      complete_text_block(progress, take_current(progress), parts[i]);
    }
    drop_current(progress);
    progress.blocks_done = parts.size();
    return;
  }
  std::string error = reply.error_message && !reply.error_message->empty() ? reply.error_message->str()
                                                                              : std::string(provider_error_text);
  progress.error = error;
  store_failed_reply(progress, parts, std::move(error));
  progress.failed = true;
}

// A steering message counts as read (and its own job is skipped) only once
// a model request that carries it has really started: a turn stopped before
// it leaves the message to its job.
void on_steering_read(TurnProgress& progress, const agent::CustomMessage& custom) {
  auto message = chat::read_message_value(custom.data.get());
  if (!message) return;
  progress.unsent_steering.emplace_back(std::move(message->chat_id), std::move(message->id));
}

// A reply that asks for no tool is the turn's last unless steering comes
// after it, so what it stores ends the turn's note with it.
void on_reply_end(TurnProgress& progress, const agent::AssistantMessage& reply) {
  progress.writes_may_end_turn = reply.stop_reason != agent::StopReason::ToolUse;
  end_reply(progress, reply);
  progress.writes_may_end_turn = false;
}

void on_request_started(TurnProgress& progress, const agent::AssistantMessage& reply) {
  if (progress.end_noted) {
    // Steering goes on with a turn whose note already ended.
    jobs::note_turn_begun(*progress.app, progress.job_id, progress.chat_id, progress.bot_id);
    progress.end_noted = false;
  }
  std::vector<std::pair<std::string, std::string>> read = std::exchange(progress.unsent_steering, {});
  // An aborted reply that starts only once it is over never reached the model.
  if (reply.stop_reason == agent::StopReason::Aborted) return;
  for (const auto& [chat_id, message_id] : read) roster::promote_steering_message(*progress.app, chat_id, message_id);
}

bool on_message_update(TurnProgress& progress, const ae::MessageUpdate& update, bool may_store) {
  const bool changes_cards_or_activity = std::holds_alternative<se::ThinkingStart>(update.event) ||
                                         std::holds_alternative<se::ServerToolStart>(update.event) ||
                                         std::holds_alternative<se::ServerToolEnd>(update.event);
  if (changes_cards_or_activity && !may_store) return false;
  if (std::holds_alternative<se::ThinkingStart>(update.event)) {
    jobs::set_job_activity(*progress.app, progress.job_id, roster::ThinkingActivity{});
  } else if (const auto* start = std::get_if<se::ServerToolStart>(&update.event)) {
    on_server_tool_start(progress, *start);
  } else if (const auto* end = std::get_if<se::ServerToolEnd>(&update.event)) {
    on_server_tool_end(progress, *end);
  } else if (const auto* partial = std::get_if<agent::AssistantMessage>(&update.message)) {
    return on_streamed_text(progress, *partial, may_store);
  }
  return true;
}

// handle_agent_event, or with `may_store` false only for an event whose
// handling makes no store call (and none of the calls that publish or
// announce, which store too): false, with the progress as it was for
// handle_agent_event, for any other.
bool apply_agent_event(TurnProgress& progress, const agent::AgentEvent& event, bool may_store) {
  return std::visit(
      [&](const auto& e) {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, ae::Retry>) {
          if (!may_store) return false;
          jobs::set_job_activity(*progress.app, progress.job_id,
                                 roster::RetryActivity{e.attempt, e.max_retries, e.delay_ms, e.error_message.str()});
        } else if constexpr (std::is_same_v<E, ae::MessageStart>) {
          if (const auto* reply = std::get_if<agent::AssistantMessage>(&e.message)) {
            // Steering to promote and a shown text to complete are stored.
            if (!may_store && (!progress.unsent_steering.empty() || progress.current || progress.end_noted)) return false;
            on_request_started(progress, *reply);
            on_reply_start(progress);
          }
        } else if constexpr (std::is_same_v<E, ae::MessageUpdate>) {
          return on_message_update(progress, e, may_store);
        } else if constexpr (std::is_same_v<E, ae::MessageEnd>) {
          if (const auto* reply = std::get_if<agent::AssistantMessage>(&e.message)) {
            if (!may_store) return false;
            on_reply_end(progress, *reply);
          } else if (const auto* custom = std::get_if<agent::CustomMessage>(&e.message)) {
            if (custom->kind == steering_message_kind) on_steering_read(progress, *custom);
          }
        } else if constexpr (std::is_same_v<E, ae::ToolExecutionStart>) {
          if (!may_store) return false;
          on_tool_start(progress, e);
        } else if constexpr (std::is_same_v<E, ae::ToolExecutionUpdate>) {
          if (!may_store && tool_update_may_change_card(e)) return false;
          on_tool_update(progress, e);
        } else if constexpr (std::is_same_v<E, ae::ToolExecutionEnd>) {
          if (!may_store) return false;
          on_tool_end(progress, e);
        }
        return true;
      },
      event);
}

}  // namespace

TurnProgress::TurnProgress(TurnFacts facts)
    : job_id(std::move(facts.job_id)),
      chat_id(std::move(facts.chat_id)),
      author(chat::BotAuthor{facts.bot_id}),
      bot_id(std::move(facts.bot_id)),
      model(std::move(facts.model)),
      last_publish(app::clock(*facts.app).now()),
      app(std::move(facts.app)),
      catalog(std::move(facts.catalog)),
      context_window(facts.context_window) {}

SharedTurnProgress new_turn_progress(TurnFacts facts) {
  return std::make_shared<Guarded<TurnProgress>>(std::move(facts));
}

// Most events (a streamed delta that moves no shown text above all) touch
// no store and are applied here on the worker; one that may store the reply,
// its cards or the chat's usage is applied on the blocking pool. The agent
// loop awaits each event before it sends the next, so their order holds.
Task<void> on_agent_event(SharedTurnProgress progress, agent::AgentEvent event) {
  if (progress->with_lock([&](TurnProgress& state) { return handle_agent_event_in_memory(state, event); })) co_return;
  co_await run_blocking([&] { progress->with_lock([&](TurnProgress& state) { handle_agent_event(state, event); }); });
}

std::shared_ptr<const agent::OnEvent> turn_listener(SharedTurnProgress progress) {
  return std::make_shared<const agent::OnEvent>(
      [progress = std::move(progress)](const agent::AgentEvent& event) { return on_agent_event(progress, event); });
}

bool handle_agent_event_in_memory(TurnProgress& progress, const agent::AgentEvent& event) {
  return apply_agent_event(progress, event, false);
}

void handle_agent_event(TurnProgress& progress, const agent::AgentEvent& event) {
  (void)apply_agent_event(progress, event, true);
}

namespace {

// What the clients here are shown of a finished message the store refused:
// the message failed with the store's text, as an update when an earlier
// form of it is stored.
void show_unstored(TurnProgress& progress, const chat::Message& message, const std::string& error) {
  chat::Message failed = message;
  if (auto* text = std::get_if<chat::TextBody>(&failed.body); text != nullptr && text->text.empty()) text->text = error;
  failed.state = chat::FailedState{error};
  chat::MessageEventData data{failed.chat_id, roster::message_for_clients(failed)};
  if (read_turn_message(progress, failed.id)) {
    roster::broadcast_event(*progress.app, roster::MessageUpdatedEvent{std::move(data)});
  } else {
    roster::broadcast_event(*progress.app, roster::MessageAddedEvent{std::move(data)});
  }
  std::erase_if(progress.unstored, [&](const chat::Message& kept) { return kept.id == failed.id; });
  progress.unstored.push_back(std::move(failed));
}

}  // namespace

bool store_turn_message(TurnProgress& progress, const chat::Message& message, bool publish) {
  const Status stored = progress.writes_may_end_turn
                            ? roster::store_turns_last_message(*progress.app, message, publish, progress.job_id)
                            : roster::store_message(*progress.app, message, publish);  // logged
  if (stored.ok() && progress.writes_may_end_turn) progress.end_noted = true;
  if (stored.ok() || !store::is_local_store_failure(stored.error())) return true;
  // A streaming form is carried by the message's next write.
  if (std::holds_alternative<chat::StreamingState>(message.state)) return true;
  const std::string error = stored.error().message();
  show_unstored(progress, message, error);
  progress.failed = true;
  progress.error = error;
  relay_link::set_incoming_store_error(*progress.app, error);
  return false;
}

Task<void> store_unstored_messages(std::shared_ptr<app::App> app, std::string job_id,
                                   std::vector<chat::Message> messages) {
  for (const std::chrono::seconds wait : store::local_write_retry_steps) {
    co_await app::clock(*app).sleep_until(app::clock(*app).now() + wait);
    const bool stored = co_await run_blocking([&] {
      std::erase_if(messages, [&](const chat::Message& message) { return roster::store_message(*app, message, true).ok(); });
      if (!messages.empty()) return false;
      relay_link::set_incoming_store_error(*app, std::nullopt);
      jobs::note_turn_ended(*app, job_id);
      return true;
    });
    if (stored) co_return;
  }
  for (const chat::Message& message : messages) {
    log::error(turn_log_target, "storing a reply the store refused", {{"chat_id", message.chat_id}, {"message_id", message.id}});
  }
}

std::optional<chat::Message> read_turn_message(const TurnProgress& progress, std::string_view message_id) {
  return roster::read_transcript_message(*progress.app, progress.chat_id, message_id);
}

chat::Message new_turn_text_message(const TurnProgress& progress) {
  return roster::new_message(progress.chat_id, progress.author, chat::TextBody{}, app::clock(*progress.app));
}

void complete_text_block(TurnProgress& progress, chat::Message message, std::string_view text) {
  const std::string_view trimmed = text::trim_unicode(text);
  if (trimmed.empty() || is_pass_text(trimmed)) {
    withdraw(progress, message);
    return;
  }
  message.created_at = app::clock(*progress.app).wall_seconds();
  message.body = chat::TextBody{std::string(trimmed), {}, {}};
  message.state = chat::CompleteState{};
  if (!store_turn_message(progress, message, true)) return;
  progress.replied = true;
  progress.last_reply = std::string(trimmed);
}

void finish_turn_messages(TurnProgress& progress) {
  drop_current(progress);
  stop_running_cards(progress);
}

}  // namespace zelto::turn
