/*
 * Starts runs of the agent loop in two ways. New prompts get a spawned task that owns its context,
 * config and sender, while a continuation runs inside the caller's task and borrows the config and
 * sender. Both paths build an EventChannel, emit the opening events and then hand over to
 * run_agent_loop, which counts on the first TurnStart having been sent. The deadline variant wraps
 * the continuation and keeps a copy of the token to stop what the run started.
 */
#include "agent/src/agent_loop/entries.hpp"

#include <optional>
#include <utility>

#include "agent/src/agent_loop/event_channel.hpp"
#include "agent/src/agent_loop/run.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/base/async/race.hpp"

namespace zelto::agent {
namespace {

Task<void> emit_run_start(const EventChannel& events) {
  AgentEvent agent_start = agent_event::AgentStart{};
  co_await emit_event(events, std::move(agent_start));
  AgentEvent turn_start = agent_event::TurnStart{};
  co_await emit_event(events, std::move(turn_start));
}

Task<void> announce(const EventChannel& events, const AgentMessage& prompt) {
  AgentEvent start = agent_event::MessageStart{prompt};
  co_await emit_event(events, std::move(start));
  AgentEvent end = agent_event::MessageEnd{prompt};
  co_await emit_event(events, std::move(end));
}

Task<std::vector<AgentMessage>> run_from_prompts(std::vector<AgentMessage> prompts, AgentContext context,
                                                 AgentLoopConfig config, Sender<AgentEvent> sender,
                                                 CancellationToken cancel) {
  // The result begins with the prompts themselves: two prompts and one plain reply make join give
  // three messages.
  std::vector<AgentMessage> new_messages = prompts;
  // The prompts go into the context here, not through the loop's injection, which would announce
  // them a second time.
  context.messages.insert(context.messages.end(), prompts.begin(), prompts.end());
  {
    // The channel borrows `sender` and `config.on_event`, so its scope must close before both are
    // moved out below.
    const EventChannel events(sender, config.on_event.get());
    co_await emit_run_start(events);
    for (const AgentMessage& prompt : prompts) co_await announce(events, prompt);
    co_await run_agent_loop(context, new_messages, config, events, std::move(cancel));
  }
  // Released before the messages are handed on, so the reader sees the end
  // of the queue right after the last event.
  {
    // Coroutine parameters live in the frame, which can outlast co_return; moving them into block
    // locals ends them at the brace. Locals die in reverse order, so the sender goes last, after
    // the config and context.
    const Sender<AgentEvent> released_sender = std::move(sender);
    const AgentContext released_context = std::move(context);
    const AgentLoopConfig released_config = std::move(config);
    const std::vector<AgentMessage> released_prompts = std::move(prompts);
  }
  co_return new_messages;
}

}  // namespace

std::string_view text_of(AgentLoopError error) {
  switch (error) {
    case AgentLoopError::NoMessages:
      return "Cannot continue: no messages in context";
    case AgentLoopError::LastMessageIsAssistant:
      return "Cannot continue from message role: assistant";
    case AgentLoopError::TimedOut:
      return "Agent run timed out";
  }
  // Reached only by a value outside the enumerators.
  return "Agent run failed";
}

AgentLoopStart agent_loop(const boost::asio::any_io_executor& executor, std::vector<AgentMessage> prompts,
                          AgentContext context, AgentLoopConfig config, CancellationToken cancel) {
  auto [sender, receiver] = channel<AgentEvent>(kAgentLoopEventCapacity);
  // The run, its hooks and its tool steps share one strand.
  const auto strand = async_detail::serial_executor(executor);
  // Everything is moved into by-value parameters, so the task borrows nothing from a caller that
  // may return first.
  JoinHandle<std::vector<AgentMessage>> run =
      spawn(strand, run_from_prompts(std::move(prompts), std::move(context), std::move(config), std::move(sender),
                                     std::move(cancel)));
  return AgentLoopStart{std::move(receiver), std::move(run)};
}

Task<AgentLoopOutcome> agent_loop_continue(AgentContext context, const AgentLoopConfig& config,
                                           const Sender<AgentEvent>& sender, CancellationToken cancel) {
  // Must come first: back() on an empty vector is undefined.
  if (context.messages.empty()) co_return AgentLoopError::NoMessages;
  if (std::holds_alternative<AssistantMessage>(context.messages.back())) {
    co_return AgentLoopError::LastMessageIsAssistant;
  }
  const EventChannel events(sender, config.on_event.get());
  // Starts empty, unlike a prompted run, so the outcome holds only what this run adds.
  std::vector<AgentMessage> new_messages;
  co_await emit_run_start(events);
  co_await run_agent_loop(context, new_messages, config, events, std::move(cancel));
  co_return new_messages;
}

Task<AgentLoopOutcome> agent_loop_continue_with_deadline(AgentContext context, const AgentLoopConfig& config,
                                                         const Sender<AgentEvent>& sender, CancellationToken cancel,
                                                         Clock::Duration limit) {
  // `cancel` is moved into the run below; this copy remains for the timeout path.
  const CancellationToken run_token = cancel;
  Task<AgentLoopOutcome> run = agent_loop_continue(std::move(context), config, sender, std::move(cancel));
  // An empty optional means the limit passed; a refusal such as NoMessages arrives as a value and
  // is returned unchanged.
  std::optional<AgentLoopOutcome> outcome = co_await with_deadline(std::move(run), limit);
  if (outcome) co_return std::move(*outcome);
  // The run has unwound; whatever it started (the provider's request task)
  // stops through the token.
  run_token.cancel();
  co_return AgentLoopError::TimedOut;
}

}  // namespace zelto::agent
