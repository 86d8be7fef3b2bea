// The interface through which every tool reaches the agent loop: the coding
// tools, the runner tools of bot turns, the codemode tool and the tools of
// MCP servers.
//
// Tools are held in shared handles (`std::shared_ptr<const Tool>`) and keep
// no per-call state: everything one call needs lives in the task that
// `execute` or `call` returns, so one tool serves several calls at once,
// from any thread. The caller keeps the handle alive until that task ends.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "agent/src/messages/tool_spec.hpp"

namespace zelto::agent {

// Whether the calls of one reply may run side by side. Any call of a tool
// that answers Sequential makes the loop run that reply's calls one at a
// time; Parallel and no answer are treated alike.
enum class ToolExecutionMode : std::uint8_t { Sequential = 0, Parallel = 1 };

// The one-byte form of an optional mode: 0, 1, and 2 for none.
inline constexpr std::uint8_t kNoExecutionMode = 2;
std::uint8_t execution_mode_byte(std::optional<ToolExecutionMode> mode);
// nullopt for 2 and for any byte that names no mode.
std::optional<ToolExecutionMode> execution_mode_from_byte(std::uint8_t byte);

// Takes a partial result while a tool runs; the loop decides what it does
// with it (it may drop it). Never null: a caller that wants no updates
// passes no_tool_updates().
using ToolUpdateSink = std::function<void(ToolResult)>;
using OnToolUpdate = std::shared_ptr<const ToolUpdateSink>;
OnToolUpdate no_tool_updates();

// What a tool call completes with: its result, or a failure whose
// full_text() is the error text that the loop turns into tool_error_result
// (for `fail("text")` that is the text itself).
using ToolOutput = Result<ToolResult>;

// How a call the loop prepared or ran came out.
struct ToolCallOutcome {
  ToolResult result;
  bool is_error = false;  // the error flag of the call's ToolResultMessage
  bool blocked = false;   // true only when a before-call hook refused the call
  friend bool operator==(const ToolCallOutcome&, const ToolCallOutcome&) = default;
};

class Tool;

// Runs another tool from inside a tool (a nested call), through the same
// checks and hooks as a call of the model.
class ToolInvoker {
 public:
  virtual ~ToolInvoker() = default;
  virtual Task<ToolCallOutcome> invoke(std::shared_ptr<const Tool> tool, std::string call_id,
                                       json::Value raw_arguments, CancellationToken cancel) = 0;
};

class Tool {
 public:
  virtual ~Tool() = default;

  // The key by which the model calls the tool.
  virtual std::string_view name() const = 0;
  // A display name; name() unless overridden.
  virtual std::string_view label() const;
  // The text the model reads about the tool.
  virtual std::string_view description() const = 0;
  // The JSON Schema of the arguments, built anew on each call.
  virtual json::Value parameters() const = 0;
  // The JSON Schema of the result's `structured` output; none unless
  // overridden.
  virtual std::optional<json::Value> output_schema() const;
  // No preference unless overridden.
  virtual std::optional<ToolExecutionMode> execution_mode() const;
  // Adjusts the arguments before they are checked against parameters();
  // returns them unchanged unless overridden.
  virtual json::Value prepare_arguments(json::Value arguments) const;

  // Runs the tool with its final arguments (prepared, validated and passed
  // by the before-call hook). `cancel` asks it to stop early; partial
  // results go only through `on_update`. Nothing runs before the task is
  // first awaited, and the task ends by itself, also after cancellation.
  virtual Task<ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                   OnToolUpdate on_update) const = 0;

  // What the loop runs. Unless overridden: awaits execute() with the same
  // id, arguments, token and sink and gives its output unchanged, never
  // touching `invoker`. A tool that runs other tools (codemode) overrides
  // it; `invoker` is borrowed until the task ends.
  virtual Task<ToolOutput> call(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                OnToolUpdate on_update, ToolInvoker& invoker) const;

  // What the model is told: name, description and parameters().
  virtual ToolSpec spec() const;
};

}  // namespace zelto::agent
