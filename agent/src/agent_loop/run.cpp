/*
 * Drives a conversation turn by turn: pending messages are injected, a reply is streamed, its tool
 * calls are answered, and the hooks decide whether another turn follows. `context.messages` feeds
 * the next request, while `new_messages` collects what the run reports, so additions must reach
 * both. stream_reply puts the reply into the context itself and leaves `new_messages` to
 * run_agent_loop. Events are awaited one by one, so a slow observer or a full queue holds the loop
 * back.
 */
#include "agent/src/agent_loop/run.hpp"

#include <algorithm>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "agent/src/agent_loop/call_ids.hpp"
#include "agent/src/agent_loop/message_positions.hpp"
#include "agent/src/agent_loop/tool_phase.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"
#include "agent/src/messages/message_assembler.hpp"
#include "agent/src/messages/reply_bounds.hpp"
#include "agent/src/retry/error_classification.hpp"
#include "agent/src/retry/retry_policy.hpp"
#include "agent/src/tool/tool_results.hpp"

namespace zelto::agent {
namespace {

// The previous turn, handed to prepare_next_turn at the next turn's top.
struct LastTurn {
  AssistantMessage message;
  std::vector<ToolResultMessage> tool_results;
};

// A delay in milliseconds as a clock duration; far-off delays are held to
// a century so the clock's arithmetic cannot overflow.
Clock::Duration delay_of(std::uint64_t delay_ms) {
  // About 3.16e12 ms; even counted in nanoseconds that is 3.16e18, below the int64 limit of about
  // 9.22e18. Taking the minimum before the cast also keeps a huge unsigned delay from turning
  // negative.
  constexpr std::uint64_t kCenturyMs = 100ULL * 366 * 24 * 60 * 60 * 1000;
  return std::chrono::milliseconds(static_cast<std::int64_t>(std::min(delay_ms, kCenturyMs)));
}

Task<void> emit_message_start(const EventChannel& events, AgentMessage message) {
  AgentEvent event = agent_event::MessageStart{std::move(message)};
  co_await emit_event(events, std::move(event));
}

Task<void> emit_message_end(const EventChannel& events, AgentMessage message) {
  AgentEvent event = agent_event::MessageEnd{std::move(message)};
  co_await emit_event(events, std::move(event));
}

Task<void> emit_turn_end(const EventChannel& events, const AssistantMessage& reply,
                         std::vector<ToolResultMessage> tool_results) {
  AgentEvent event = agent_event::TurnEnd{AgentMessage(reply), std::move(tool_results)};
  co_await emit_event(events, std::move(event));
}

Task<void> emit_agent_end(const EventChannel& events, const std::vector<AgentMessage>& new_messages) {
  AgentEvent event = agent_event::AgentEnd{new_messages};
  co_await emit_event(events, std::move(event));
}

// True when `wait` passed before the token was cancelled; neither is
// favoured when both are ready.
Task<bool> wait_unless_cancelled(Clock::Duration wait, const CancellationToken& cancel) {
  Task<BranchWait> cancelled = cancel.cancelled_as_branch();
  Task<BranchWait> timer = sleep_for_as_branch(wait);
  auto first = co_await race(std::move(cancelled), std::move(timer));
  // Index 0 is the cancellation and 1 the timer, following the argument order of race.
  co_return first.index() == 1;
}

// Whether `next` continues the text or thinking piece that `delta` streams:
// a delta of the same kind to the same part.
bool continues_delta(const AssistantEvent& delta, const AssistantEvent& next) {
  if (const auto* text = std::get_if<assistant_event::TextDelta>(&delta)) {
    const auto* more = std::get_if<assistant_event::TextDelta>(&next);
    return more && more->content_index == text->content_index;
  }
  if (const auto* thinking = std::get_if<assistant_event::ThinkingDelta>(&delta)) {
    const auto* more = std::get_if<assistant_event::ThinkingDelta>(&next);
    return more && more->content_index == thinking->content_index;
  }
  return false;
}

// Requires that continues_delta accepted the pair: std::get throws when the two kinds differ.
void append_delta(AssistantEvent& delta, const AssistantEvent& next) {
  if (auto* text = std::get_if<assistant_event::TextDelta>(&delta)) {
    text->delta.append(std::get<assistant_event::TextDelta>(next).delta.view());
  } else {
    std::get<assistant_event::ThinkingDelta>(delta).delta.append(std::get<assistant_event::ThinkingDelta>(next).delta.view());
  }
}

// Streams one reply, asking again under the policy while it fails before
// giving any content. The reply stands as the last entry of the context's
// messages when this returns, and its MessageEnd has been emitted.
Task<AssistantMessage> stream_reply(AgentContext& context, const Provider& provider, const AgentLoopConfig& config,
                                    const EventChannel& events, const CancellationToken& cancel) {
  // Null when retrying is absent or disabled; the first reply then stands, whatever its outcome.
  const RetryPolicy* policy = config.retry && config.retry->enabled ? &*config.retry : nullptr;
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  AgentHooks& hooks = *config.hooks;
  // Counts retries, not requests: max_retries of 2 allows three requests.
  std::uint32_t attempt = 0;
  for (;;) {
    // The hook works on a copy, rebuilt for each attempt, so its changes do not reach the context.
    std::vector<AgentMessage> messages = context.messages;
    // Collected before `messages` is moved away and before the partial reply enters the context,
    // so the set holds only earlier calls' ids.
    std::unordered_set<std::string> taken_call_ids = tool_call_ids(messages);
    std::vector<AgentMessage> transformed = co_await hooks.transform_messages(std::move(messages), cancel);
    StreamRequest request = build_stream_request(context, std::move(transformed), config);
    // The request task ends with this reply's own token when the loop stops
    // reading early: a dropped stream alone does not stop a provider that
    // sends nothing.
    const CancellationToken reply_cancel = cancel.child();
    AssistantEventStream stream = co_await provider.stream(std::move(request), reply_cancel);
    MessageAssembler assembler(provider.provider_id(), provider.model_id(), clock);
    // True while the context's last entry is this reply's placeholder and its MessageStart has
    // gone out. The code after the loop relies on it to choose between replacing, removing and
    // appending.
    bool partial_shown = false;
    // An event taken from the queue while deltas were joined, not yet handled.
    std::optional<AssistantEvent> held;
    for (;;) {
      // A queued event is taken without the stall timer's race.
      std::optional<std::optional<AssistantEvent>> next;
      // An empty outer optional means the stall limit passed; an empty inner one means the stream
      // ended. The held event goes first, since it was taken from the queue before the rest.
      if (held) {
        // std::exchange empties `held`; a plain move would leave it engaged and the same event
        // would be handled again.
        next.emplace(std::exchange(held, std::nullopt));
      } else if (std::optional<AssistantEvent> queued = stream.next_queued()) {
        next.emplace(std::move(queued));
      } else {
        // The limit covers one wait, not the whole reply: it starts afresh for each event that is
        // not already queued.
        next = co_await with_deadline(stream.next(), config.reply_stall_limit);
      }
      if (!next) {
        assembler.end_stalled(config.reply_stall_limit);
        // Only the reply's own token is cancelled; the run's token is still read below to tell
        // whether the run was cancelled.
        reply_cancel.cancel();
        break;
      }
      std::optional<AssistantEvent> event = std::move(*next);
      if (!event) break;
      if (std::holds_alternative<assistant_event::Start>(*event)) {
        // This placeholder reserves the last slot and is not updated while deltas arrive; the
        // finished reply replaces it.
        context.messages.emplace_back(assembler.message());
        partial_shown = true;
        co_await emit_message_start(events, AgentMessage(assembler.message()));
        continue;
      }
      // Applied before the checks below, so a closing Done or Error is part of the assembled reply
      // although it gets no MessageUpdate.
      assembler.apply(*event);
      if (assembler.cut()) {
        reply_cancel.cancel();
        break;
      }
      if (std::holds_alternative<assistant_event::Done>(*event) ||
          std::holds_alternative<assistant_event::Error>(*event)) {
        break;
      }
      // Without a Start no MessageStart was sent, so content is still assembled but no update is
      // shown.
      if (!partial_shown) continue;
      // Deltas of the same piece already queued behind this one (the reader
      // is behind its model) make one update: each update still shows the
      // reply so far, and the reply is the same.
      bool cut = false;
      const bool joins = std::holds_alternative<assistant_event::TextDelta>(*event) ||
                         std::holds_alternative<assistant_event::ThinkingDelta>(*event);
      // `joins` does not change inside; the breaks end the loop. next_queued does not wait, so
      // joining holds no update back. With "He" and "llo" queued for part 0 and then a delta for
      // part 1, one update carries "Hello" and the third event waits in `held`.
      while (joins) {
        std::optional<AssistantEvent> queued = stream.next_queued();
        if (!queued) break;
        if (!continues_delta(*event, *queued)) {
          held = std::move(queued);
          break;
        }
        // Each joined delta goes both to the assembler and into the event, so the update's
        // snapshot and its delta text agree.
        assembler.apply(*queued);
        if ((cut = assembler.cut())) break;
        append_delta(*event, *queued);
      }
      // The break above leaves only the joining loop; the flag carries the exit to the reading
      // loop, and the joined event gets no update.
      if (cut) {
        reply_cancel.cancel();
        break;
      }
      // The context's last entry is the reply only once it is whole: nothing
      // reads it while the reply streams.
      AgentEvent update = agent_event::MessageUpdate{AgentMessage(assembler.message()), std::move(*event)};
      co_await emit_event(events, std::move(update));
    }
    AssistantMessage reply = std::move(assembler).finish(cancel.is_cancelled());
    give_calls_own_ids(reply, taken_call_ids);

    // Only a reply without content is asked for again, so text already shown is not withdrawn or
    // repeated.
    const bool retry = policy && attempt < policy->max_retries && is_retryable_reply(reply) &&
                       reply.content.empty() && !cancel.is_cancelled();
    if (retry) {
      ++attempt;
      // The next attempt copies the context, so the failed placeholder must go first. That attempt
      // gets a MessageStart of its own, and the dropped one no MessageEnd.
      if (partial_shown) context.messages.pop_back();
      // `attempt` has already been raised, so the first retry computes its delay and reports
      // itself as 1.
      const std::uint64_t delay_ms = retry_delay_ms(*policy, attempt);
      AgentEvent notice = agent_event::Retry{reply.error_message.value_or(SharedText()), delay_ms, attempt,
                                             policy->max_retries};
      co_await emit_event(events, std::move(notice));
      // Starts over from the context, running the transform hook again and opening a new stream.
      if (co_await wait_unless_cancelled(delay_of(delay_ms), cancel)) continue;
      reply.stop_reason = StopReason::Aborted;
      reply.error_message = SharedText(request_aborted_text);
      // The placeholder was already popped; leaving this true would make the code below overwrite
      // the message before it.
      partial_shown = false;
    }

    if (partial_shown) {
      context.messages.back() = AgentMessage(reply);
    } else {
      // No placeholder stands here, so MessageStart is sent now to pair with the MessageEnd below.
      context.messages.emplace_back(reply);
      co_await emit_message_start(events, AgentMessage(reply));
    }
    co_await emit_message_end(events, AgentMessage(reply));
    co_return reply;
  }
}

// Answers each call of a reply cut off at the output limit without running
// it: its arguments may be incomplete.
Task<std::vector<ToolResultMessage>> answer_truncated_calls(const std::vector<ToolCall>& calls,
                                                             const EventChannel& events) {
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  std::vector<ToolResultMessage> results;
  for (const ToolCall& call : calls) {
    // Start and end are emitted although nothing runs, so every call still gets its pair of events
    // and a result message.
    AgentEvent start = agent_event::ToolExecutionStart{call.id, call.name, call.arguments};
    co_await emit_event(events, std::move(start));
    const CompletedToolCall completed{call, tool_error_result(truncated_tool_call_text(call.name.view())), true};
    co_await emit_tool_execution_end(events, completed);
    ToolResultMessage message = tool_result_message(completed, clock);
    co_await emit_tool_result_message(events, message);
    results.push_back(std::move(message));
  }
  co_return results;
}

Task<void> inject(AgentContext& context, std::vector<AgentMessage>& new_messages, std::vector<AgentMessage> pending,
                  const EventChannel& events) {
  for (AgentMessage& message : pending) {
    co_await emit_message_start(events, message);
    co_await emit_message_end(events, message);
    // Copied here and moved on the next line; the reverse order would put a moved-from message
    // into the context.
    context.messages.push_back(message);
    new_messages.push_back(std::move(message));
  }
}

}  // namespace

std::string truncated_tool_call_text(std::string_view tool_name) {
  std::string text = "Tool call \"";
  text += tool_name;
  text +=
      "\" was not executed: the response hit the output token limit, so its arguments may be truncated. "
      "Re-issue the tool call with complete arguments.";
  return text;
}

std::vector<ToolCall> message_tool_calls(const AssistantMessage& message) {
  std::vector<ToolCall> calls;
  for (const AssistantPart& part : message.content) {
    // Copies, because the reply is still needed for TurnEnd and the hooks after the calls are
    // handed to the tool phase.
    if (const auto* call = std::get_if<ToolCall>(&part)) calls.push_back(*call);
  }
  return calls;
}

bool is_retryable_reply(const AssistantMessage& message) {
  // An Error reply without text is not retryable, and the presence check must precede the
  // dereference.
  return message.stop_reason == StopReason::Error && message.error_message &&
         is_retryable_error(message.error_message->view());
}

StreamRequest build_stream_request(const AgentContext& context, std::vector<AgentMessage> transformed,
                                   const AgentLoopConfig& config) {
  AgentHooks& hooks = *config.hooks;
  StreamRequest request;
  request.system_prompt = context.system_prompt;
  // When messages convert independently, one pass gives both the list and the moved cache points,
  // with no prefix converted again.
  if (hooks.converts_each_message_alone()) {
    // converted_before[i]: how many converted messages the first i give.
    std::vector<std::size_t> converted_before;
    converted_before.reserve(transformed.size() + 1);
    request.messages.reserve(transformed.size());
    for (const AgentMessage& message : transformed) {
      converted_before.push_back(request.messages.size());
      for (AgentMessage& converted : hooks.convert_messages(std::span(&message, 1))) {
        request.messages.push_back(std::move(converted));
      }
    }
    // The extra last entry serves a position at the very end. Three messages that convert to 1, 0
    // and 2 give {0, 1, 1, 3}, so cache point 2 moves to 1 and 3 stays 3.
    converted_before.push_back(request.messages.size());
    for (const std::uint64_t position : context.cache_points) {
      // Positions past the end are skipped, the same rule as remap_message_positions.
      if (position <= transformed.size()) request.cache_points.push_back(converted_before[position]);
    }
  } else {
    // Here a message's conversion may depend on its neighbours, so each kept cache point costs a
    // further conversion of its prefix.
    request.messages = hooks.convert_messages(transformed);
    const ConvertMessages convert = [&hooks](std::span<const AgentMessage> prefix) {
      return hooks.convert_messages(prefix);
    };
    request.cache_points = remap_message_positions(context.cache_points, transformed, convert);
  }
  request.tools.reserve(context.tools.size());
  for (const auto& tool : context.tools) request.tools.push_back(tool->spec());
  request.options = config.request_options;
  return request;
}

Task<void> run_agent_loop(AgentContext& context, std::vector<AgentMessage>& new_messages,
                          const AgentLoopConfig& config, const EventChannel& events, CancellationToken cancel) {
  AgentHooks& hooks = *config.hooks;
  // A shared copy of its own lets a hook switch providers between turns while `config` stays
  // unchanged, and keeps the current one alive during streaming.
  std::shared_ptr<const Provider> provider = config.provider;
  std::optional<LastTurn> last_turn;
  std::vector<AgentMessage> pending = co_await hooks.steering_messages();
  bool has_more_tool_calls = true;
  for (bool first_turn = true;; first_turn = false) {
    if (!first_turn) {
      // The turn top; the first turn's TurnStart came from the run's entry.
      const LastTurn previous = std::move(*last_turn);
      last_turn.reset();
      const TurnView view{previous.message, previous.tool_results, context, new_messages};
      std::optional<TurnUpdate> update = co_await hooks.prepare_next_turn(view);
      if (update) {
        // Replaces the whole conversation the model will see; `new_messages` keeps what the run
        // has already added.
        if (update->context) context = std::move(*update->context);
        if (update->provider) provider = std::move(update->provider);
      }
      // Messages left from the previous turn's end are used first; the hook is asked again only
      // when there are none, to catch steering that came since.
      if (pending.empty()) pending = co_await hooks.steering_messages();
      AgentEvent turn_start = agent_event::TurnStart{};
      co_await emit_event(events, std::move(turn_start));
    }
    co_await inject(context, new_messages, std::move(pending), events);
    // A moved-from vector has unspecified contents, so it is emptied explicitly before reuse.
    pending.clear();

    AssistantMessage reply = co_await stream_reply(context, *provider, config, events, cancel);
    // Only this list is extended, as stream_reply has already stored the reply in the context.
    new_messages.emplace_back(reply);
    // A failed reply ends the run at once: its tool calls are not run, and neither stop_after_turn
    // nor the message hooks are consulted.
    if (is_failed(reply.stop_reason)) {
      std::vector<ToolResultMessage> no_results;
      co_await emit_turn_end(events, reply, std::move(no_results));
      co_await emit_agent_end(events, new_messages);
      co_return;
    }

    std::vector<ToolCall> calls = message_tool_calls(reply);
    std::vector<ToolResultMessage> tool_results;
    if (calls.empty()) {
      has_more_tool_calls = false;
    } else if (reply.stop_reason == StopReason::Length) {
      tool_results = co_await answer_truncated_calls(calls, events);
      has_more_tool_calls = true;
    } else {
      ToolPhaseResult phase = co_await execute_tool_calls(std::move(calls), context, reply, config, events, cancel);
      // Reads `phase.completed` before the messages are moved out. Unless all results terminate,
      // the model gets another turn to see them.
      has_more_tool_calls = !all_results_terminate(phase.completed);
      tool_results = std::move(phase.messages);
    }
    // Results join both lists before TurnEnd and stop_after_turn, so the hook's view already
    // includes them.
    for (const ToolResultMessage& result : tool_results) {
      context.messages.emplace_back(result);
      new_messages.emplace_back(result);
    }
    co_await emit_turn_end(events, reply, tool_results);

    const TurnView view{reply, tool_results, context, new_messages};
    const bool stop = co_await hooks.stop_after_turn(view);
    // The view above refers to `reply` and `tool_results`, so they may be moved only after the
    // hook has finished.
    last_turn = LastTurn{std::move(reply), std::move(tool_results)};
    // Checked before steering is fetched, so a stopped run takes no further messages from the
    // hooks.
    if (stop) {
      co_await emit_agent_end(events, new_messages);
      co_return;
    }

    pending = co_await hooks.steering_messages();
    // Tool results or steering call for another turn. Follow-ups are requested only when the run
    // would otherwise end.
    if (has_more_tool_calls || !pending.empty()) continue;
    std::vector<AgentMessage> follow_ups = co_await hooks.follow_up_messages();
    if (follow_ups.empty()) {
      co_await emit_agent_end(events, new_messages);
      co_return;
    }
    pending = std::move(follow_ups);
    has_more_tool_calls = true;
  }
}

}  // namespace zelto::agent
