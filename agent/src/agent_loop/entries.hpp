// The entries through which every run of the agent loop starts.
//
//   auto [events, run] = agent_loop(executor, prompts, context, config, token);
//   while (auto event = co_await events.receive()) show(*event);
//   std::vector<AgentMessage> added = co_await run.join();
//
// Both entries emit AgentStart and TurnStart before the run (agent_loop also
// appends the prompts and announces each with MessageStart and MessageEnd);
// the run emits everything after, up to AgentEnd.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "agent/src/agent_loop/agent_context.hpp"
#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "agent/src/agent_loop/run_outcome.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_event.hpp"
#include "agent/src/messages/agent_message.hpp"

namespace zelto::agent {

// How many events agent_loop's queue holds before the run waits for its
// reader.
inline constexpr std::size_t kAgentLoopEventCapacity = 256;

enum class AgentLoopError : std::uint8_t {
  NoMessages,              // "Cannot continue: no messages in context"
  LastMessageIsAssistant,  // "Cannot continue from message role: assistant"
  TimedOut,                // "Agent run timed out"
};

std::string_view text_of(AgentLoopError error);

using AgentLoopOutcome = RunOutcome<AgentLoopError>;

// A run started by agent_loop: its events, and the handle whose join gives
// the run's new messages. The queue ends after AgentEnd.
struct AgentLoopStart {
  Receiver<AgentEvent> events;
  JoinHandle<std::vector<AgentMessage>> run;
};

// Starts a run from new prompt messages, in a task of its own on a strand
// of `executor`, and returns at once. The task runs to its end whether or
// not anybody reads the events or joins it; a reader that keeps the
// receiver but stops reading stalls it after 256 queued events. Releasing
// the receiver drops the events that follow; the observer still sees them.
AgentLoopStart agent_loop(const boost::asio::any_io_executor& executor, std::vector<AgentMessage> prompts,
                          AgentContext context, AgentLoopConfig config, CancellationToken cancel);

// Continues an existing conversation in the calling task. Refuses an empty
// conversation and one that ends with an assistant message before anything
// is emitted or asked of the provider. The existing messages are not
// announced; the caller learns the run's additions from the outcome and the
// events. `config` and `sender` are borrowed until the task ends.
Task<AgentLoopOutcome> agent_loop_continue(AgentContext context, const AgentLoopConfig& config,
                                           const Sender<AgentEvent>& sender, CancellationToken cancel);

// agent_loop_continue under a time limit on the calling task's clock. When
// the limit passes first, the run's token is cancelled, nothing further
// reaches the observer or the queue, the run is cancelled (a running tool
// is still awaited: it stops through the token), and TimedOut comes once
// the run has unwound.
Task<AgentLoopOutcome> agent_loop_continue_with_deadline(AgentContext context, const AgentLoopConfig& config,
                                                         const Sender<AgentEvent>& sender, CancellationToken cancel,
                                                         Clock::Duration limit);

}  // namespace zelto::agent
