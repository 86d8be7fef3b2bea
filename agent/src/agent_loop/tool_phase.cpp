/*
 * Runs the tool calls of one reply in one of two loops and turns what comes back into events and
 * result messages. execute_tool_calls picks the loop; both loops send a call through the gate
 * first, spawn execute_and_finalize for the ready ones and collect the results through join_steps.
 * While a tool runs, its partial results pass through an UpdateQueue whose reading side is raced
 * against the tool's end. The spawned steps borrow the scope, the event channel and the calls, so
 * those have to stay in place until the join is over.
 */
#include "agent/src/agent_loop/tool_phase.hpp"

#include <boost/asio/this_coro.hpp>
#include <optional>
#include <string>
#include <utility>

#include "agent/src/agent_loop/join_steps.hpp"
#include "agent/src/agent_loop/update_queue.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "agent/src/tool/tool_results.hpp"

namespace zelto::agent {
namespace {

// Keeps the call as it was sent; the outcome's blocked mark is not carried on.
CompletedToolCall completed_from(const ToolCall& call, ToolCallOutcome outcome) {
  return CompletedToolCall{call, std::move(outcome.result), outcome.is_error};
}

// Owns what the tool's call borrows: the tool handle and the invoker that
// names this call as the parent of the calls its tool makes. The output is
// always present; the optional lets a join hand it over.
Task<std::optional<ToolOutput>> call_with_updates(std::shared_ptr<const Tool> tool, json::Value arguments, CancellationToken cancel,
                                   OnToolUpdate on_update, const ToolCall& call, const ToolCallScope& scope) {
  // &call points into the caller's ReadyBatchCall, which has to outlive this coroutine and the
  // nested calls made under it.
  const ToolCallScope call_scope{scope.context, scope.assistant_message, scope.config, &call};
  LoopToolInvoker invoker(call_scope);
  // on_update has to be moved on: a copy left in this frame would hold the queue open until the
  // frame is gone, even after the tool has dropped its own.
  ToolOutput output =
      co_await tool->call(call.id.str(), std::move(arguments), std::move(cancel), std::move(on_update), invoker);
  co_return std::optional<ToolOutput>(std::move(output));
}

// The event shows call.arguments, the arguments as sent, and not the ones that were prepared or
// replaced by the hook.
Task<void> emit_update(const EventChannel& events, const ToolCall& call, ToolResult partial) {
  AgentEvent event = agent_event::ToolExecutionUpdate{call.id, call.name, call.arguments, std::move(partial)};
  co_await emit_event(events, std::move(event));
}

// Runs a ready call to its end, reporting each partial result as it comes,
// then applies the after-call hook.
Task<CompletedToolCall> execute_and_finalize(ReadyBatchCall ready, const ToolCallScope& scope,
                                             const EventChannel& events, CancellationToken cancel) {
  // Refers into the by-value parameter, so it stays valid to the end of the frame. Only the
  // arguments are moved out of `ready` later.
  const ToolCall& call = ready.tool_call;
  std::optional<ToolOutput> output;
  {
    // The tool alone holds the sink: once it lets go of it, the queue ends.
    auto [on_update, updates] = UpdateQueue::open();
    const auto executor = co_await boost::asio::this_coro::executor;
    // The tool gets a copy of the arguments, because finalize_tool_result takes the originals
    // after the run.
    JoinHandle<std::optional<ToolOutput>> running =
        spawn(executor, call_with_updates(ready.tool, ready.arguments, cancel, std::move(on_update), call, scope));
    bool updates_open = true;
    while (!output) {
      // An ended queue makes wait() answer false at once, so racing it again would spin until the
      // tool is done. A tool that drops its sink early is therefore awaited by its join alone.
      if (!updates_open) {
        output = co_await running.join();
        break;
      }
      // Neither branch is favoured: the race starts them in a random order.
      Task<std::optional<ToolOutput>> finished = running.join();
      Task<bool> update = updates->wait();
      auto first = co_await race(std::move(finished), std::move(update));
      // Index 0 is the tool's end, which leaves the loop. A tool that sends two updates and
      // returns at once may win the race before either was taken; both are then emitted by the
      // drain below.
      if (first.index() == 0) {
        output = std::move(std::get<0>(first));
      } else if (std::get<1>(first)) {
        if (std::optional<ToolResult> partial = updates->try_take()) co_await emit_update(events, call, std::move(*partial));
      } else {
        updates_open = false;
      }
    }
    // Whatever the tool sent before it finished is reported before its end.
    while (std::optional<ToolResult> partial = updates->try_take()) {
      co_await emit_update(events, call, std::move(*partial));
    }
  }
  ToolResult result =
      output->ok() ? std::move(*output).value() : tool_error_result(std::move(*output).error().full_text());
  // Read before the call below moves the result away.
  const bool is_error = result.is_error;
  FinalizedToolResult finalized =
      co_await finalize_tool_result(call, std::move(ready.arguments), std::move(result), is_error, scope);
  co_return CompletedToolCall{call, std::move(finalized.result), finalized.is_error};
}

// Emitted before the gate is asked, so a call that never runs still has a start to go with its
// end.
Task<void> emit_start(const EventChannel& events, const ToolCall& call) {
  AgentEvent event = agent_event::ToolExecutionStart{call.id, call.name, call.arguments};
  co_await emit_event(events, std::move(event));
}

// Emits the result message of each completed call and keeps it.
Task<void> report_result(const EventChannel& events, const CompletedToolCall& completed, const Clock& clock,
                         std::vector<ToolResultMessage>& messages) {
  // The time is taken here, not when the tool ended: calls that ran together are stamped after the
  // whole batch was joined.
  ToolResultMessage message = tool_result_message(completed, clock);
  co_await emit_tool_result_message(events, message);
  messages.push_back(std::move(message));
}

Task<ToolPhaseResult> run_sequentially(const std::vector<ToolCall>& tool_calls, const ToolCallScope& scope,
                                       const EventChannel& events, const CancellationToken& cancel) {
  const auto executor = async_detail::serial_executor(co_await boost::asio::this_coro::executor);
  const Clock& clock = clock_of(executor);
  ToolPhaseResult phase;
  for (const ToolCall& call : tool_calls) {
    co_await emit_start(events, call);
    PreparedToolCall prepared =
        co_await prepare_tool_call(scope.context, scope.assistant_message, call, scope.config, cancel);
    if (auto* outcome = std::get_if<ToolCallOutcome>(&prepared)) {
      phase.completed.push_back(completed_from(call, std::move(*outcome)));
    } else {
      auto& ready = std::get<ReadyToolCall>(prepared);
      ReadyBatchCall entry{call, std::move(ready.arguments), std::move(ready.tool)};
      std::vector<JoinHandle<CompletedToolCall>> step;
      // A single call also goes through spawn and join_steps, as a batch of one. The front() below
      // relies on one result coming back for the one handle.
      step.push_back(spawn(executor, execute_and_finalize(std::move(entry), scope, events, cancel)));
      std::vector<CompletedToolCall> done = co_await join_steps(std::move(step), events, cancel);
      phase.completed.push_back(std::move(done.front()));
    }
    // Sequential calls get their end event here, because execute_and_finalize emits none. In a
    // parallel batch the preparation pass or run_prepared_tool_call does it.
    co_await emit_tool_execution_end(events, phase.completed.back());
    co_await report_result(events, phase.completed.back(), clock, phase.messages);
    // Tested after the reporting, so the call under way still gets its end and its message. With
    // three calls and a cancellation during the second, the phase returns two completed calls and
    // two messages.
    if (cancel.is_cancelled()) break;
  }
  co_return phase;
}

Task<ToolPhaseResult> run_together(const std::vector<ToolCall>& tool_calls, const ToolCallScope& scope,
                                   const EventChannel& events, const CancellationToken& cancel) {
  const auto executor = async_detail::serial_executor(co_await boost::asio::this_coro::executor);
  const Clock& clock = clock_of(executor);
  // Preparation pass: the before-call hooks run one at a time, in call
  // order, and no tool runs before the pass is over.
  std::vector<BatchEntry> entries;
  entries.reserve(tool_calls.size());
  for (const ToolCall& call : tool_calls) {
    co_await emit_start(events, call);
    PreparedToolCall prepared =
        co_await prepare_tool_call(scope.context, scope.assistant_message, call, scope.config, cancel);
    if (auto* outcome = std::get_if<ToolCallOutcome>(&prepared)) {
      CompletedToolCall completed = completed_from(call, std::move(*outcome));
      // This call's end is emitted now; run_prepared_tool_call later hands the entry back without
      // a second one.
      co_await emit_tool_execution_end(events, completed);
      entries.emplace_back(std::move(completed));
    } else {
      auto& ready = std::get<ReadyToolCall>(prepared);
      entries.emplace_back(ReadyBatchCall{call, std::move(ready.arguments), std::move(ready.tool)});
    }
    // Suppose three calls with the first ready, and a cancellation while the second one's hook
    // runs. The second finishes as aborted, the third gets neither an event nor an entry, and the
    // first is aborted at the join without having run.
    if (cancel.is_cancelled()) break;
  }

  // Join: every step starts together, so one reading of the token serves
  // them all, taken before any tool is called.
  const bool cancelled_at_join = cancel.is_cancelled();
  std::vector<JoinHandle<CompletedToolCall>> steps;
  steps.reserve(entries.size());
  for (BatchEntry& entry : entries) {
    // Finished entries are spawned too, so the joined results keep one place per entry, in call
    // order. A cancellation after the reading above no longer keeps a tool from starting; it
    // reaches the tool through its token.
    steps.push_back(spawn(executor, run_prepared_tool_call(std::move(entry), cancelled_at_join, scope, events, cancel)));
  }
  ToolPhaseResult phase;
  phase.completed = co_await join_steps(std::move(steps), events, cancel);
  for (const CompletedToolCall& completed : phase.completed) {
    co_await report_result(events, completed, clock, phase.messages);
  }
  co_return phase;
}

}  // namespace

bool runs_sequentially(std::span<const ToolCall> tool_calls, const AgentContext& context,
                       const AgentLoopConfig& config) {
  for (const ToolCall& call : tool_calls) {
    // A name that finds no tool has no say in the mode. One Sequential tool among the calls
    // decides for all of them, even when the configuration allows parallel calls.
    if (auto tool = find_tool(context.tools, call.name.view())) {
      if (tool->execution_mode() == ToolExecutionMode::Sequential) return true;
    }
  }
  return !config.parallel_tool_calls;
}

Task<ToolPhaseResult> execute_tool_calls(std::vector<ToolCall> tool_calls, const AgentContext& context,
                                         const AssistantMessage& assistant_message, const AgentLoopConfig& config,
                                         const EventChannel& events, const CancellationToken& cancel) {
  // The scope and tool_calls live in this frame and are borrowed by the loops, so the loops are
  // awaited here instead of their tasks being handed back.
  const ToolCallScope scope{context, assistant_message, config, nullptr};
  if (runs_sequentially(tool_calls, context, config)) {
    co_return co_await run_sequentially(tool_calls, scope, events, cancel);
  }
  co_return co_await run_together(tool_calls, scope, events, cancel);
}

Task<CompletedToolCall> run_prepared_tool_call(BatchEntry entry, bool cancelled_at_join, const ToolCallScope& scope,
                                               const EventChannel& events, CancellationToken cancel) {
  if (auto* completed = std::get_if<CompletedToolCall>(&entry)) co_return std::move(*completed);
  auto& ready = std::get<ReadyBatchCall>(entry);
  CompletedToolCall completed;
  if (cancelled_at_join) {
    // An aborted call does not pass through finalize_tool_result, so the after-call hook does not
    // see it.
    completed = CompletedToolCall{std::move(ready.tool_call), tool_error_result(std::string(kOperationAbortedText)), true};
  } else {
    completed = co_await execute_and_finalize(std::move(ready), scope, events, std::move(cancel));
  }
  co_await emit_tool_execution_end(events, completed);
  co_return completed;
}

Task<void> emit_tool_execution_end(const EventChannel& events, const CompletedToolCall& completed) {
  AgentEvent event = agent_event::ToolExecutionEnd{completed.tool_call.id, completed.tool_call.name, completed.result,
                                                   completed.is_error};
  co_await emit_event(events, std::move(event));
}

Task<void> emit_tool_result_message(const EventChannel& events, const ToolResultMessage& message) {
  AgentEvent start = agent_event::MessageStart{AgentMessage(message)};
  co_await emit_event(events, std::move(start));
  AgentEvent end = agent_event::MessageEnd{AgentMessage(message)};
  co_await emit_event(events, std::move(end));
}

ToolResultMessage tool_result_message(const CompletedToolCall& completed, const Clock& clock) {
  // The result's structured and terminate fields do not enter the message; who needs them has to
  // read the completed call.
  return ToolResultMessage{completed.tool_call.id, completed.tool_call.name, completed.result.content,
                           completed.result.details, completed.is_error, now_ms(clock)};
}

bool all_results_terminate(std::span<const CompletedToolCall> completed) {
  // Without this test the loop below would answer true for no calls at all.
  if (completed.empty()) return false;
  for (const CompletedToolCall& call : completed) {
    if (!call.result.terminate) return false;
  }
  return true;
}

}  // namespace zelto::agent
