// The host side of a codemode run: waits for what the script sends, runs
// its tool and global calls as tasks of their own (call_tasks.hpp), collects
// its output within the run's limits, answers each call, and ends on the
// first of the script's report, a failure of its thread, the time limit, the
// caller's abort, a broken limit or a blocked tool call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/codemode/sandbox/script_thread.hpp"
#include "agent/src/codemode/script_host.hpp"

namespace zelto::codemode {

inline constexpr std::size_t kMaxCallsInFlight = 1000;
inline constexpr std::uint64_t kMaxOutputBytes = 16777216;
inline constexpr std::size_t kMaxOutputImages = 10;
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

}  // namespace zelto::codemode
