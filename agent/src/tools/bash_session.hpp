// A command that keeps running after the tool call that started it, so the
// model can come back to it: read what it printed since, answer a prompt,
// or stop it. Shared by its creator, the command-run host and every waiter;
// the last holder to let go ends it.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/notify.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/tools/command_outcome.hpp"
#include "agent/src/messages/tool_result.hpp"
#include "base/src/process/child_process.hpp"
#include "agent/src/tools/byte_ring.hpp"
#include "agent/src/tools/output_file.hpp"

namespace zelto::tools {

class CommandRunHost;

using agent::CommandOutcome;

inline constexpr std::size_t kSessionRingCapacity = 1048576;

class BashSession {
 public:
  struct Options {
    std::string id;
    std::string command;
    Clock* clock = nullptr;  // times of output and input, wall time of file names
    std::uint32_t process_id = 0;
    std::size_t ring_capacity = kSessionRingCapacity;
  };

  // A session whose output the caller feeds (the terminal reader, or a
  // test). `child`, when given, is the shell it stands for: the session
  // holds it, types into its terminal, and kills its tree when it ends.
  explicit BashSession(Options options, std::optional<process::ChildProcess> child = std::nullopt);
  ~BashSession();
  BashSession(const BashSession&) = delete;
  BashSession& operator=(const BashSession&) = delete;

  const std::string& id() const { return id_; }
  const std::string& command() const { return command_; }
  Clock::TimePoint started_at() const { return started_at_; }
  std::uint32_t process_id() const { return process_id_; }
  // Bumped by every change a waiter must see: the end, input, the session
  // going away, and output once a follower has asked for it (see
  // await_output_after).
  const Notify& changed() const { return changed_; }
  // Cancelled when the session is stopped, closed or aborted.
  const CancellationToken& cancel_token() const { return cancel_; }
  Clock& clock() const { return *clock_; }

  // Output arrived: into the ring (and the full-output file once it
  // exists), counters moved, and waiters woken if one asked for it.
  void add_output(std::string_view bytes);
  // Records how the command ended, once; later calls change nothing.
  // Gives whether this call set it.
  bool set_outcome(CommandOutcome outcome);

 // The shell the session stands for, when it has one.
  process::ChildProcess* child() { return child_ ? &*child_ : nullptr; }

  struct FullOutput {
    enum class State { not_created, open, failed } state = State::not_created;
    std::optional<CappedWriter> writer;
    bool path_reported = false;
  };
  // What changes while the session runs. Invariants: the ring never holds
  // more than total_output bytes, and the bytes dropped from its front
  // number total_output minus its size; the outcome, once set, stays.
  struct State {
    explicit State(std::size_t ring_capacity) : ring(ring_capacity) {}
    FullOutput full_output;
    ByteRing ring;
    std::uint64_t total_output = 0;
    std::uint64_t dropped_newlines = 0;
    std::optional<CommandOutcome> outcome;
    Clock::TimePoint last_output_at;
    Clock::TimePoint last_input_at;
    std::uint64_t read_cursor = 0;
    // A follower asked that the next output wake it.
    bool output_awaited = false;
  };

  // Runs `f` on the state under the session's lock. `f` must not wait.
  template <class F>
  decltype(auto) with_state(F&& f) {
    std::lock_guard lock(mutex_);
    return f(state_);
  }
  template <class F>
  decltype(auto) with_state(F&& f) const {
    std::lock_guard lock(mutex_);
    return f(static_cast<const State&>(state_));
  }

 private:
  const std::string id_;
  const std::string command_;
  Clock* const clock_;
  const Clock::TimePoint started_at_;
  const std::uint32_t process_id_;
  Notify changed_;
  CancellationToken cancel_;
  // Fixed after construction, so its terminal is written without the lock.
  std::optional<process::ChildProcess> child_;

  mutable std::mutex mutex_;
  State state_;
};

// ---- Reading a session (each takes the lock for its own duration only) ----

std::optional<CommandOutcome> bash_session_outcome(const BashSession& session);
Clock::TimePoint bash_session_last_output_at(const BashSession& session);
// The later of the last output and the last input.
Clock::TimePoint bash_session_last_activity_at(const BashSession& session);
// Bytes of output since the start, dropped ones included.
std::uint64_t bash_session_total_output(const BashSession& session);
// How far the output has been shown to the model.
std::uint64_t bash_session_read_cursor(const BashSession& session);

struct SessionOutput {
  std::string bytes;
  bool front_dropped = false;     // part of what follows the offset is gone
  std::uint64_t lines_before = 0;  // lines of the whole output before `bytes`
};
// The output after `offset`; when part of it was dropped, from just after
// the first line feed the ring still holds.
SessionOutput bash_session_output_since(const BashSession& session, std::uint64_t offset);

// The last `n` bytes held, as the terminal shows them.
std::string bash_session_tail_text(const BashSession& session, std::size_t n);
// The last `n` lines of the last 4096 bytes, oldest first.
std::vector<std::string> bash_session_recent_lines(const BashSession& session, std::size_t n);
// Whether the command seems to wait at a prompt: output came after the last
// input and its last line, not ended, reads as a prompt.
bool session_awaits_input(const BashSession& session);
// That prompt line, also when the output ends with a line feed.
std::optional<std::string> pending_prompt_line(const BashSession& session);
// Everything held, as shown, cut to its last 2000 lines or 50 KB.
std::string bash_session_full_text(const BashSession& session);

// "Command exited with code {n}", "Command terminated by signal {n}", or
// the stop reason.
std::string bash_session_outcome_text(const CommandOutcome& outcome);

// A waiter's view of a session's changes. wait() returns once the session
// has changed since the subscription was made or last returned: true, or
// false once the session is gone.
class BashSessionSubscription {
 public:
  explicit BashSessionSubscription(const std::shared_ptr<BashSession>& session);
  Task<bool> wait();

 private:
  std::weak_ptr<BashSession> session_;
  Notify changed_;
  std::uint64_t seen_;
};
BashSessionSubscription subscribe_bash_session(const std::shared_ptr<BashSession>& session);

// Asks that the next output wake the session's followers. Output wakes no
// one otherwise: a follower that has seen output it has yet to act on
// sleeps until a moment of its own, which later output only moves on, so a
// wake at each chunk of a chatty command would only send it back to sleep.
// A follower that has acted on all it saw asks before it sleeps. Gives
// false, asking nothing, when output past `seen_total` has come already:
// the caller looks again instead of sleeping.
bool await_output_after(BashSession& session, std::uint64_t seen_total);

// ---- Acting on a session ---------------------------------------------------

void cancel_bash_session(BashSession& session);

// Types the bytes into the session's terminal and moves last_input_at.
// Fails with "Interactive input failed: {error}".
Status send_session_input(BashSession& session, std::string_view bytes);

// Ends a running session with the reason: its outcome becomes the reason,
// its process tree is killed, its token cancelled and its waiters woken. A
// session that has ended already is left as it is. Gives whether it ended
// the session.
bool stop_bash_session(BashSession& session, std::string_view reason);
bool close_bash_session(BashSession& session, std::string reason);

// ---- Waiting and reporting -------------------------------------------------

enum class BashWaitReason : std::uint8_t { Changed = 0, Settled = 1, TimeLimit = 2, Cancelled = 3 };

// Waits until the session ends (Changed), its output settles (Settled: two
// seconds after new output that ends in a prompt, or the quiet period after
// the later of `start` and the last output), the deadline passes
// (TimeLimit) or `abort` is cancelled (Cancelled). With
// `wait_for_first_output` and no output since `start_total`, only the end,
// the deadline and the abort end the wait.
Task<BashWaitReason> wait_for_bash_session(std::shared_ptr<BashSession> session, Clock::TimePoint start,
                                           std::uint64_t start_total, Clock::Duration quiet,
                                           std::optional<Clock::TimePoint> deadline, bool wait_for_first_output,
                                           CancellationToken abort);

// The tool result of the session's output since `offset` and its state; a
// failure text for an end the model should see as failed. An ended session
// is reported to the host as finished. A Cancelled wait ends the session
// with "Command aborted". Moves the read cursor to the end.
Result<agent::ToolResult> render_bash_session(BashSession& session, CommandRunHost* host, std::uint64_t offset,
                                              BashWaitReason reason, Clock::Duration quiet, bool plain_success);

// A number of seconds as the shortest decimal that reads back to it, in
// plain notation: 30, 2.5, 0.25.
std::string seconds_text(double seconds);

}  // namespace zelto::tools
