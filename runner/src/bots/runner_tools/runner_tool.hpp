// A runner tool object: one per tool and turn, presenting the catalogue's
// name, description, schema and mode and running its handler.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"
#include "runner/src/bots/runner_tools/runner_tool_context.hpp"

namespace zelto::runner_tools {

// What a call runs: the arguments as the loop validated them. A failure's
// text is what the model reads.
using RunnerToolHandler = std::function<Task<agent::ToolOutput>(json::Value arguments, CancellationToken cancel)>;
// A body that does its work in one blocking call (App operations, files).
using RunnerToolBody = std::function<agent::ToolOutput(const json::Value& arguments, const RunnerToolContext& context)>;

class RunnerTool final : public agent::Tool {
 public:
  // `app` gives the provider ids of create_bot's and edit_bot's schemas at
  // each call; without one they list the built-in providers.
  RunnerTool(RunnerToolKind kind, std::shared_ptr<app::App> app, RunnerToolHandler handler);

  RunnerToolKind kind() const { return kind_; }

  std::string_view name() const override;
  std::string_view label() const override;
  std::string_view description() const override;
  json::Value parameters() const override;
  // Made once for the program's run where the schema lists no providers,
  // and shared by every request that offers the tool.
  agent::ToolSpec spec() const override;
  std::optional<agent::ToolExecutionMode> execution_mode() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;

 private:
  RunnerToolKind kind_;
  std::shared_ptr<app::App> app_;
  RunnerToolHandler handler_;
};

// A handler that runs `body` with `context` on the blocking pool.
RunnerToolHandler blocking_handler(std::shared_ptr<const RunnerToolContext> context, RunnerToolBody body);

// The body this program has for the tool: list_teammates, message_bot,
// create_bot, edit_bot, recall, and memory_update and memory_log when
// `memory_bound`. None for the others, whose handlers their own subsystems
// give.
std::optional<RunnerToolBody> runner_tool_body(RunnerToolKind kind, bool memory_bound);

// The tool with its body, or null when runner_tool_body has none for it
// (the memory-writing tools without context->memory), for message_bot
// without context->dispatch_job and for routines and search_plugins without
// context->app. routines waits on its check trial and search_plugins on the
// marketplace refresh, so both run on the turn's task.
std::shared_ptr<const agent::Tool> make_runner_tool(RunnerToolKind kind,
                                                    std::shared_ptr<const RunnerToolContext> context);

}  // namespace zelto::runner_tools
