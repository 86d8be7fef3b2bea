/*
 * Runs a conversation through the agent loop and folds the loop's events back into the agent's own
 * state. prompt and continue_run check their preconditions, then share run, which gives the loop a
 * copy of the settings and messages and passes each received event to apply_event before the
 * listener. The abort slot, filled while a run lasts, serves both as the running flag and as the
 * way a handle cancels the run.
 */
#include "agent/src/agent/agent.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "agent/src/agent/agent_run_hooks.hpp"
#include "agent/src/agent_loop/entries.hpp"

namespace zelto::agent {

std::string_view text_of(AgentError error) {
  switch (error) {
    case AgentError::AlreadyRunning:
      return "Agent is already processing a prompt. Use steer() or follow_up() to queue messages, or wait for "
             "completion.";
    case AgentError::NoMessages:
      return "No messages to continue from";
    case AgentError::LastMessageIsAssistant:
      return "Cannot continue from message role: assistant";
  }
  // Reached only by a value outside the enumerators; each case above returns a literal, so the
  // view never dangles.
  return "Agent failed";
}

// hooks starts as a real object because AgentRunHooks calls its inner hooks without a null check.
AgentOptions::AgentOptions(std::shared_ptr<const Provider> provider)
    : provider(std::move(provider)), hooks(std::make_shared<NoHooks>()) {}

// The queues and the slot are allocated once here and shared, so a handle stays usable even after
// the Agent is gone.
Agent::Agent(AgentOptions options)
    : retry_(std::move(options.retry)),
      system_prompt_(std::move(options.system_prompt)),
      tools_(std::move(options.tools)),
      messages_(std::move(options.messages)),
      request_options_(std::move(options.request_options)),
      provider_(std::move(options.provider)),
      hooks_(std::move(options.hooks)),
      queues_(std::make_shared<const AgentQueues>(
          AgentQueues{MessageQueue::create(options.steering_mode), MessageQueue::create(options.follow_up_mode)})),
      abort_slot_(std::make_shared<AbortSlot>()),
      parallel_tool_calls_(options.parallel_tool_calls) {}

Task<AgentOutcome> Agent::prompt(PromptInput input, AgentListener listener) {
  if (is_running()) co_return AgentError::AlreadyRunning;
  const Clock& clock = clock_of(co_await boost::asio::this_coro::executor);
  co_return co_await run(into_messages(std::move(input), clock), std::move(listener));
}

Task<AgentOutcome> Agent::continue_run(AgentListener listener) {
  if (is_running()) co_return AgentError::AlreadyRunning;
  // Must come before the next check, since back() on an empty vector is undefined.
  if (messages_.empty()) co_return AgentError::NoMessages;
  if (std::holds_alternative<AssistantMessage>(messages_.back())) co_return AgentError::LastMessageIsAssistant;
  std::vector<AgentMessage> no_prompts;
  co_return co_await run(std::move(no_prompts), std::move(listener));
}

Task<AgentOutcome> Agent::run(std::vector<AgentMessage> prompts, AgentListener listener) {
  const CancellationToken token;
  // Filled before the loop starts, so a handle can abort from the first event on.
  RunningSlot slot(*abort_slot_, token);
  // The loop works on this copy; messages_ itself grows only through MessageEnd events in
  // apply_event.
  AgentContext context{system_prompt_, messages_, tools_, {}};
  AgentLoopConfig config(provider_);
  config.retry = retry_;
  config.request_options = request_options_;
  config.hooks = std::make_shared<AgentRunHooks>(queues_, hooks_);
  config.parallel_tool_calls = parallel_tool_calls_;
  const auto executor = co_await boost::asio::this_coro::executor;
  AgentLoopStart started = agent_loop(executor, std::move(prompts), std::move(context), std::move(config), token);
  while (std::optional<AgentEvent> event = co_await started.events.receive()) {
    apply_event(*event);
    if (listener) listener(*event);
    // The listener has already seen AgentEnd by now, so is_running() was still true inside it.
    if (std::holds_alternative<agent_event::AgentEnd>(*event)) slot.ended();
  }
  std::vector<AgentMessage> added = co_await started.run.join();
  // Also covers an event stream that closed without an AgentEnd; otherwise the slot's destructor
  // would cancel the token.
  slot.ended();
  co_return added;
}

void Agent::apply_event(const AgentEvent& event) {
  if (std::holds_alternative<agent_event::AgentEnd>(event)) {
    streaming_message_.reset();
  } else if (const auto* turn_end = std::get_if<agent_event::TurnEnd>(&event)) {
    const auto* reply = std::get_if<AssistantMessage>(&turn_end->message);
    if (reply && reply->error_message) error_ = *reply->error_message;
  } else if (const auto* start = std::get_if<agent_event::MessageStart>(&event)) {
    streaming_message_ = start->message;
  } else if (const auto* update = std::get_if<agent_event::MessageUpdate>(&event)) {
    streaming_message_ = update->message;
  } else if (const auto* end = std::get_if<agent_event::MessageEnd>(&event)) {
    streaming_message_.reset();
    messages_.push_back(end->message);
  } else if (const auto* tool_start = std::get_if<agent_event::ToolExecutionStart>(&event)) {
    pending_tool_calls_.insert(tool_start->tool_call_id.str());
  } else if (const auto* tool_end = std::get_if<agent_event::ToolExecutionEnd>(&event)) {
    // An end without a matching start is ignored. Starts for a and b followed by an end for a
    // leave only b.
    if (auto found = pending_tool_calls_.find(tool_end->tool_call_id.view()); found != pending_tool_calls_.end()) {
      pending_tool_calls_.erase(found);
    }
  }
}

// A run in progress keeps its own copy of the context, so its later MessageEnd events append to
// the emptied list.
void Agent::reset() {
  messages_.clear();
  streaming_message_.reset();
  pending_tool_calls_.clear();
  error_.reset();
  queues_->steering->clear();
  queues_->follow_up->clear();
}

}  // namespace zelto::agent
