// A run of the agent loop against the ScriptedProvider on a test loop, with
// recording hooks and an observer: the common fixture of the loop's tests.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "agent/src/agent_loop/entries.hpp"
#include "agent/src/messages/reply_bounds.hpp"
#include "agent/src/retry/retry_policy.hpp"
#include "agent/tests/support/event_log.hpp"
#include "agent/tests/support/recording_hooks.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {

struct LoopRun {
  // The context starts with one user message, "go".
  explicit LoopRun(std::vector<std::vector<agent::AssistantEvent>> replies);

  TestLoop loop;
  std::shared_ptr<ScriptedProvider> provider;
  std::shared_ptr<RecordingHooks> hooks = std::make_shared<RecordingHooks>();
  EventRecorder recorder;
  agent::AgentContext context;
  CancellationToken cancel;
  std::optional<agent::RetryPolicy> retry;
  bool parallel = true;
  std::chrono::seconds stall_limit = agent::kReplyStallLimit;

  agent::AgentLoopConfig config() const;
  // agent_loop_continue on a copy of the context, observed only through the
  // recorder (the queue's receiver is released at once), to its end.
  agent::AgentLoopOutcome run();
  // The same, for a run that must succeed.
  std::vector<agent::AgentMessage> run_ok();
  std::vector<std::string> names() const { return recorder.names(); }
};

}  // namespace zelto::testing
