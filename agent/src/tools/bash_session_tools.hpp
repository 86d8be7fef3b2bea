// bash_input and bash_output: the tools by which the model comes back to a
// bash session that is still running after the call that started it.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "agent/src/tool/tool.hpp"
#include "agent/src/tools/bash_tool.hpp"

namespace zelto::tools {

class CommandRunHost;

inline constexpr std::string_view kBashInputDescription =
    "Type into a command that is still running as a session (its id came from bash), then wait for its output. "
    "Enter is pressed after the text unless enter is false. Control keys: \\u0003 is Ctrl-C, \\u0004 Ctrl-D, "
    "\\x1b[A arrow up.";
inline constexpr std::string_view kBashOutputDescription =
    "Wait up to wait_seconds (0 returns at once, at most 300) for a command running as a session to finish or "
    "print more, and show its output since you last looked.";

// What both session tools hold: the host through which every session is
// found, and the quiet period of the wait and of its note.
class BashSessionTool : public agent::Tool {
 public:
  explicit BashSessionTool(std::shared_ptr<CommandRunHost> host, Clock::Duration quiet = kDefaultQuietPeriod)
      : host_(std::move(host)), quiet_(quiet) {}

 protected:
  std::shared_ptr<CommandRunHost> host_;
  Clock::Duration quiet_;
};

// Types text into a session, then waits as a fresh command does.
class BashInputTool final : public BashSessionTool {
 public:
  using BashSessionTool::BashSessionTool;
  std::string_view name() const override { return "bash_input"; }
  std::string_view description() const override { return kBashInputDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;
};

// Waits up to wait_seconds for a session to end or print more.
class BashOutputTool final : public BashSessionTool {
 public:
  using BashSessionTool::BashSessionTool;
  std::string_view name() const override { return "bash_output"; }
  std::string_view description() const override { return kBashOutputDescription; }
  json::Value parameters() const override;
  Task<agent::ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                  agent::OnToolUpdate on_update) const override;
};

// The wait of bash_output: a number above 0 is that many seconds (to the
// nanosecond), at most 300; anything else is 0.
Clock::Duration bash_output_wait(const json::Value* wait_seconds);

}  // namespace zelto::tools
