// The tasks that answer a script's calls, each on its own beside the loop:
// a tool call (its arguments read, its tool found, the permits taken, its
// record kept) and a global call (discovery.cpp). Both give the loop a
// CallOutcome.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/codemode/call_outcome.hpp"
#include "agent/src/codemode/script_host.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/json/value.hpp"

namespace zelto::codemode {

inline constexpr std::size_t kMaxArgumentBytes = 8388608;

// Whole milliseconds, as a call's duration and the time limit are reported.
inline std::uint64_t whole_millis(std::chrono::nanoseconds duration) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

// A permit, or none once `cancel` fires first. A free permit is taken
// without waiting.
Task<std::optional<SemaphorePermit>> acquire_unless_cancelled(const Semaphore& permits, const CancellationToken& cancel);

// No text gives `fallback`; more than 8 MB or text that is not JSON fails.
Result<json::Value> parse_call_arguments(std::string_view name, const std::optional<std::string>& text,
                                         json::Value fallback);

Task<std::shared_ptr<const agent::Tool>> resolve_tool(std::shared_ptr<ScriptHost> host, std::string name);
std::string unknown_tool_message(std::string_view name, const std::vector<std::string>& keys);

Task<CallOutcome> run_tool_call(std::shared_ptr<ScriptHost> host, std::string id, std::string name,
                                json::Value arguments, std::optional<std::size_t> record);

// Discovery globals and host functions.
Task<CallOutcome> run_global_call(std::shared_ptr<ScriptHost> host, std::string name, Result<json::Value> arguments);

}  // namespace zelto::codemode
