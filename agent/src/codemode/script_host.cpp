/*
 * Holds what the tasks of one run share, and puts a lock around the map of tools. Tools enter
 * through know(), and record_call() later turns the key a script used back into the tool's own
 * name, so a tool should be known before its calls are recorded. The call list that record_call()
 * fills is what send_calls_update() reports as progress.
 */
#include "agent/src/codemode/script_host.hpp"

#include <algorithm>

#include "agent/src/codemode/declarations.hpp"

namespace zelto::codemode {

// At least one permit is made, so a parallel_calls of 0 acts as 1 and calls can still get a turn.
ScriptHost::ScriptHost(std::shared_ptr<const CodemodeHost> host, std::vector<std::shared_ptr<const HostFunction>> functions,
                       std::uint32_t parallel_calls, std::string call_id, agent::ToolInvoker& executor,
                       agent::OnToolUpdate progress, const CancellationToken& abort)
    : host_(std::move(host)),
      functions_(std::move(functions)),
      call_id_(std::move(call_id)),
      executor_(executor),
      progress_(std::move(progress)),
      calls_token_(abort.child()),
      parallel_(std::max<std::uint32_t>(parallel_calls, 1)) {}

void ScriptHost::know(const std::shared_ptr<const agent::Tool>& tool) {
  known_.with_lock([&](auto& known) {
    known.emplace(to_js_identifier(tool->name()), tool);
    known.emplace(std::string(tool->name()), tool);
  });
}

// The pointer is copied under the lock, so the tool stays alive for the caller after the lock is
// released. An unknown key gives null.
std::shared_ptr<const agent::Tool> ScriptHost::known(const std::string& key) const {
  return known_.with_lock([&](const auto& known) -> std::shared_ptr<const agent::Tool> {
    auto found = known.find(key);
    return found == known.end() ? nullptr : found->second;
  });
}

std::vector<std::string> ScriptHost::known_keys() const {
  return known_.with_lock([](const auto& known) {
    std::vector<std::string> keys;
    for (const auto& entry : known) keys.push_back(entry.first);
    return keys;
  });
}

std::optional<std::size_t> ScriptHost::record_call(std::string id, const std::string& name,
                                                   const json::Value& arguments) {
  // An unknown name is recorded as the script wrote it, so a call to a tool that doesn't exist
  // still shows in the list.
  std::shared_ptr<const agent::Tool> tool = known(name);
  return calls_.record_call(std::move(id), tool ? std::string(tool->name()) : name, arguments);
}

void ScriptHost::send_calls_update() {
  agent::ToolResult update;
  update.details = calls_.calls_json();
  (*progress_)(std::move(update));
}

}  // namespace zelto::codemode
