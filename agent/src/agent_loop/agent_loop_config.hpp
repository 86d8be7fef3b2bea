// What every run of the agent loop is given besides its conversation.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/messages/agent_event.hpp"
#include "agent/src/messages/reply_bounds.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/request/request_options.hpp"
#include "agent/src/retry/retry_policy.hpp"

namespace zelto::agent {

// Sees every event of a run before it is queued; the run waits for the
// returned task. In a reply whose calls run together, several calls may be
// inside it at once.
using OnEvent = std::function<Task<void>(const AgentEvent&)>;

// Read only for a run; shared by the run, its tool phase and nested calls.
struct AgentLoopConfig {
  // Retries of failed replies, used when present and enabled.
  std::optional<RetryPolicy> retry;
  // Copied into every stream request.
  RequestOptions request_options;
  // The provider of the first turn.
  std::shared_ptr<const Provider> provider;
  // Never null.
  std::shared_ptr<AgentHooks> hooks;
  std::shared_ptr<const OnEvent> on_event;
  // Whether the calls of one reply may run together.
  bool parallel_tool_calls = true;
  // A reply whose stream sends no event for this long is ended and fails.
  std::chrono::seconds reply_stall_limit = kReplyStallLimit;

  // No retry policy, default request options, a new NoHooks, no observer,
  // parallel tool calls.
  explicit AgentLoopConfig(std::shared_ptr<const Provider> provider);

  // The same configuration with one field replaced.
  AgentLoopConfig with_hooks(std::shared_ptr<AgentHooks> hooks) &&;
  AgentLoopConfig with_on_event(std::shared_ptr<const OnEvent> on_event) &&;
};

}  // namespace zelto::agent
