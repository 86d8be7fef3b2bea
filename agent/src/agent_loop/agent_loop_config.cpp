/*
 * Builds a run's configuration with working default hooks, then lets a caller chain replacements
 * on a temporary.
 */
#include "agent/src/agent_loop/agent_loop_config.hpp"

#include <utility>

namespace zelto::agent {

AgentLoopConfig::AgentLoopConfig(std::shared_ptr<const Provider> provider)
    : provider(std::move(provider)), hooks(std::make_shared<NoHooks>()) {}

// Callable only on an rvalue, whose fields are moved into the result; the replacement must not be
// null.
AgentLoopConfig AgentLoopConfig::with_hooks(std::shared_ptr<AgentHooks> replacement) && {
  hooks = std::move(replacement);
  return std::move(*this);
}

AgentLoopConfig AgentLoopConfig::with_on_event(std::shared_ptr<const OnEvent> replacement) && {
  on_event = std::move(replacement);
  return std::move(*this);
}

}  // namespace zelto::agent
