/*
 * Wires a scripted provider, recording hooks and an event recorder into one agent loop run and
 * drives it to its end on the fixture's own loop. A test sets the public fields first, then runs,
 * then reads the hooks, the recorder or the returned messages.
 */
#include "agent/tests/support/loop_run.hpp"

#include <utility>

namespace zelto::testing {

using namespace agent;

LoopRun::LoopRun(std::vector<std::vector<AssistantEvent>> replies)
    : provider(std::make_shared<ScriptedProvider>(std::move(replies))) {
  context.messages.emplace_back(user_text_message("go", loop.clock()));
}

AgentLoopConfig LoopRun::config() const {
  AgentLoopConfig config = AgentLoopConfig(provider).with_hooks(hooks).with_on_event(recorder.on_event());
  config.retry = retry;
  config.parallel_tool_calls = parallel;
  config.reply_stall_limit = stall_limit;
  return config;
}

AgentLoopOutcome LoopRun::run() {
  // Built afresh for this run, so changes to retry, parallel or stall_limit count up to this call.
  const AgentLoopConfig run_config = config();
  auto [sender, receiver] = channel<AgentEvent>(1);
  { auto released = std::move(receiver); }
  return loop.run(agent_loop_continue(context, run_config, sender, cancel));
}

std::vector<AgentMessage> LoopRun::run_ok() {
  AgentLoopOutcome outcome = run();
  if (!outcome.ok()) {
    ADD_FAILURE() << "the run did not start: " << text_of(outcome.error());
    return {};
  }
  return std::move(outcome).messages();
}

}  // namespace zelto::testing
