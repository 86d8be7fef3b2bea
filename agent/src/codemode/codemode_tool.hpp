// The codemode tool: the model answers with a JavaScript program that calls
// the turn's other tools; only what the script prints or returns reaches
// the model.
//
//   auto tool = std::make_shared<CodemodeTool>(
//       CodemodeTool(host, config).with_value_store(store).with_host_functions({ask}));
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/semaphore.hpp"
#include "agent/src/codemode/config.hpp"
#include "agent/src/codemode/host.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/src/codemode/script_images.hpp"
#include "agent/src/codemode/script_result.hpp"
#include "agent/src/codemode/value_store.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::codemode {

inline constexpr std::string_view kCodemodeToolName = "codemode";

// The names a host function may not start with: the prelude's own globals,
// and every own property of a fresh context's global object (`undefined`,
// `JSON`, …), which the prelude could not or should not replace.
extern const std::vector<std::string_view> kReservedGlobalNames;

// At most two dot-separated parts, each its own identifier, the first not
// reserved.
bool is_valid_global_name(std::string_view name);

class CodemodeTool final : public agent::Tool {
 public:
  // The description is built at once from the host's tools and namespaces.
  CodemodeTool(std::shared_ptr<const CodemodeHost> host, CodemodeConfig config,
               std::chrono::nanoseconds call_grace = std::chrono::seconds(10));

  CodemodeTool with_value_store(std::shared_ptr<ValueStore> store) &&;
  // Keeps the functions with valid names, in order, and rebuilds the
  // description.
  CodemodeTool with_host_functions(std::vector<std::shared_ptr<const HostFunction>> functions) &&;
  // Replaces what the image worker runs over a script's output (an empty
  // one is ignored).
  CodemodeTool with_output_parts_maker(OutputPartsMaker maker) &&;

  std::string_view name() const override { return kCodemodeToolName; }
  std::string_view description() const override { return description_; }
  json::Value parameters() const override;
  std::optional<agent::ToolExecutionMode> execution_mode() const override { return std::nullopt; }

  // Runs with the built-in invoker, which runs each tool directly.
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;
  // One script run; fails only for a missing script or a bad options line.
  Task<agent::ToolOutput> call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                               agent::OnToolUpdate on_update, agent::ToolInvoker& invoker) const override;

  // One run of `script`, giving the returned value beside the result, for
  // a caller that reads what the script returned (a routine's check).
  // Fails only for a bad options line.
  Task<Result<ScriptResult>> run_script(std::string tool_call_id, std::string script, CancellationToken cancel,
                                        agent::OnToolUpdate on_update, agent::ToolInvoker& invoker) const;

  const std::vector<std::shared_ptr<const HostFunction>>& host_functions() const { return functions_; }
  const CodemodeConfig& config() const { return config_; }

 private:
  std::shared_ptr<const CodemodeHost> host_;
  CodemodeConfig config_;
  std::chrono::nanoseconds call_grace_;
  std::vector<std::shared_ptr<const HostFunction>> functions_;
  std::shared_ptr<ValueStore> store_;
  OutputPartsMaker make_output_parts_ = output_parts;
  std::string description_;
  // The tool's scripts run one at a time, in the order they were called, so
  // that every script of a turn together stays within one `memory_limit`.
  // Copies of the tool share it.
  Semaphore script_turns_{1};
};

// The script thread's job for a run: the offered tools (without codemode),
// the globals and the stored values. Exposed for tests.
struct ScriptJobParts {
  std::vector<ScriptTool> tools;
  std::vector<ScriptGlobal> globals;
};
ScriptJobParts script_job_parts(const std::vector<ToolEntry>& entries,
                                const std::vector<std::shared_ptr<const HostFunction>>& functions);

// min(max_run_time, timeout_ms).
std::chrono::nanoseconds run_time_limit(std::chrono::nanoseconds max_run_time, std::optional<std::uint64_t> timeout_ms);

}  // namespace zelto::codemode
