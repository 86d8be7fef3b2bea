// The host side of a codemode run: waits for what the script sends, runs
// its tool and global calls as tasks of their own, collects its output
// within the run's limits, answers each call, and ends on the first of the
// script's report, a failure of its thread, the time limit, the caller's
// abort, a broken limit or a blocked tool call.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "agent/src/codemode/call_records.hpp"
#include "agent/src/codemode/host.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/src/tool/tool.hpp"

namespace zelto::codemode {

inline constexpr std::size_t kMaxCallsInFlight = 1000;
inline constexpr std::uint64_t kMaxOutputBytes = 16777216;
inline constexpr std::size_t kMaxOutputImages = 10;
inline constexpr std::size_t kMaxArgumentBytes = 8388608;
inline constexpr std::chrono::seconds kCallGrace{10};

inline constexpr std::string_view kTooManyCallsMessage =
    "It started more than 1000 calls without waiting for them, so it was stopped.";
inline constexpr std::string_view kOutputTooLargeMessage = "Its output passed 16 MB, so it was stopped.";
inline constexpr std::string_view kTooManyImagesText =
    "[An image was left out: a script's output holds at most 10 images]";
inline constexpr std::string_view kThreadEndedMessage = "the script's thread ended without a result";

struct OutputText {
  std::string text;
  friend bool operator==(const OutputText&, const OutputText&) = default;
};
struct OutputImage {
  std::string data;  // base64, as the script sent it
  friend bool operator==(const OutputImage&, const OutputImage&) = default;
};
using OutputItem = std::variant<OutputText, OutputImage>;

namespace run_outcome {
struct Finished {
  std::string writes;
  std::optional<std::string> value;
};
struct Failed {
  std::string error;  // JSON
};
struct Blocked {
  std::string text;
  bool terminate = false;
};
struct TimedOut {
  std::uint64_t limit_ms = 0;
};
struct Aborted {};
struct Stopped {
  std::string message;
};
struct Broken {
  std::string message;
};
}  // namespace run_outcome

using RunOutcome = std::variant<run_outcome::Finished, run_outcome::Failed, run_outcome::Blocked,
                                run_outcome::TimedOut, run_outcome::Aborted, run_outcome::Stopped,
                                run_outcome::Broken>;

// What a call task gives the loop.
struct CallOutcome {
  enum class Kind : std::uint8_t { resolved, rejected, blocked };
  Kind kind = Kind::resolved;
  std::optional<std::string> payload;  // JSON when resolved, the message when rejected, the text when blocked
  bool terminate = false;              // blocked only

  static CallOutcome resolved(std::optional<std::string> json) { return {Kind::resolved, std::move(json), false}; }
  static CallOutcome rejected(std::string message) { return {Kind::rejected, std::move(message), false}; }
  friend bool operator==(const CallOutcome&, const CallOutcome&) = default;
};

// The state of one run, shared by the loop and all its call tasks.
class ScriptHost {
 public:
  ScriptHost(std::shared_ptr<const CodemodeHost> host, std::vector<std::shared_ptr<const HostFunction>> functions,
             std::uint32_t parallel_calls, std::string call_id, agent::ToolInvoker& executor,
             agent::OnToolUpdate progress, const CancellationToken& abort);

  const CodemodeHost& host() const { return *host_; }
  const std::vector<std::shared_ptr<const HostFunction>>& functions() const { return functions_; }
  const std::string& call_id() const { return call_id_; }
  agent::ToolInvoker& executor() const { return executor_; }
  const CancellationToken& calls_token() const { return calls_token_; }
  CallList& calls() { return calls_; }
  const Semaphore& parallel_permits() const { return parallel_; }
  const Semaphore& exclusive_permit() const { return exclusive_; }

  // Enters the tool under its identifier and its own name, each only when
  // that key is still free.
  void know(const std::shared_ptr<const agent::Tool>& tool);
  std::shared_ptr<const agent::Tool> known(const std::string& key) const;
  std::vector<std::string> known_keys() const;  // in byte order
  // Records a call under the tool's own name when the name is a known key.
  std::optional<std::size_t> record_call(std::string id, const std::string& name, const json::Value& arguments);
  // A partial result with no content and the call list as details.
  void send_calls_update();

 private:
  std::shared_ptr<const CodemodeHost> host_;
  std::vector<std::shared_ptr<const HostFunction>> functions_;
  std::string call_id_;
  agent::ToolInvoker& executor_;
  agent::OnToolUpdate progress_;
  CancellationToken calls_token_;
  mutable Guarded<std::map<std::string, std::shared_ptr<const agent::Tool>>> known_;
  CallList calls_;
  Semaphore parallel_;
  Semaphore exclusive_{1};
};

struct HostLoopResult {
  RunOutcome outcome;
  std::vector<OutputItem> output;
};

// Owns the thread and ends it before returning; every record is final then.
// `grace` bounds the wait for calls still running at the end, after which
// they are cancelled outright and awaited.
Task<HostLoopResult> run_host_loop(std::shared_ptr<ScriptHost> host, ScriptThread thread,
                                   std::chrono::nanoseconds time_limit, CancellationToken abort,
                                   std::chrono::nanoseconds grace = kCallGrace);

// No text gives `fallback`; more than 8 MB or text that is not JSON fails.
Result<json::Value> parse_call_arguments(std::string_view name, const std::optional<std::string>& text,
                                         json::Value fallback);

Task<std::shared_ptr<const agent::Tool>> resolve_tool(std::shared_ptr<ScriptHost> host, std::string name);
std::string unknown_tool_message(std::string_view name, const std::vector<std::string>& keys);

Task<CallOutcome> run_tool_call(std::shared_ptr<ScriptHost> host, std::string id, std::string name,
                                json::Value arguments, std::optional<std::size_t> record);
CallOutcome result_for_script(const agent::Tool& tool, const agent::ToolCallOutcome& outcome);
// The text parts joined with "\n".
std::string result_text(const agent::ToolResult& result);

// Discovery globals and host functions.
Task<CallOutcome> run_global_call(std::shared_ptr<ScriptHost> host, std::string name, Result<json::Value> arguments);

// The declaration of a tool, a plain string result when it has no output
// schema.
std::string declaration_of(const agent::Tool& tool);

}  // namespace zelto::codemode
