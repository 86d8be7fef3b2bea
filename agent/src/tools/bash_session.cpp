/*
 * Keeps a command's output and outcome in lock-guarded state and turns them into text for the
 * model. Output enters through add_output, which fills a bounded ring and moves running totals;
 * readers address it by offset into the whole output, even after the ring has dropped its front.
 * The outcome is written once, by set_outcome or stop_bash_session, whichever comes first. Changes
 * wake a shared Notify after the lock is released, and a subscription compares generations so that
 * it misses none. render_bash_session reports what came after an offset and moves the read cursor.
 */
#include "agent/src/tools/bash_session.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <utility>

#include "base/src/json/value.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "agent/src/tools/prompt_line.hpp"
#include "agent/src/tools/sanitize.hpp"
#include "agent/src/tools/tool_text.hpp"
#include "agent/src/tools/truncate.hpp"

namespace zelto::tools {
namespace {

// The tail is cut by bytes before it is sanitised, so it may begin in the middle of a line or a
// character. A last line longer than this is judged as a prompt by its end alone.
constexpr std::size_t kPromptTailBytes = 2048;
constexpr std::size_t kRecentLinesBytes = 4096;

std::string tail_bytes(const BashSession::State& state, std::size_t n) {
  const std::size_t size = state.ring.size();
  return state.ring.copy_from(size > n ? size - n : 0);
}

// Needs the session's lock held, since it relates the totals to the ring's present content.
SessionOutput output_since(const BashSession::State& state, std::uint64_t offset) {
  SessionOutput out;
  // With 1000 bytes of output and 400 in the ring, 600 are dropped: offset 700 starts at ring
  // position 100, while offset 500 points at lost bytes and sets front_dropped.
  const std::uint64_t dropped = state.total_output - state.ring.size();
  out.front_dropped = offset < dropped;
  std::size_t start;
  if (out.front_dropped) {
    // Start at a line boundary.
    start = state.ring.after_first_newline();
    // Without a line feed in the ring there is no boundary to start at, so everything held is
    // given, beginning mid-line.
    if (start == std::string::npos) start = 0;
  } else {
    // The clamp makes an offset past the end of the output give empty bytes instead of a position
    // outside the ring.
    start = static_cast<std::size_t>(std::min<std::uint64_t>(offset - dropped, state.ring.size()));
  }
  out.lines_before = state.dropped_newlines + state.ring.newlines_before(start);
  out.bytes = state.ring.copy_from(start);
  return out;
}

// Makes the full-output file, once, and writes what the ring holds: called
// while the ring still holds every byte, so the file begins at the first.
void open_full_output(BashSession::State& state, const std::string& id, std::int64_t wall_ms) {
  BashSession::FullOutput& file = state.full_output;
  // One attempt only, whether it worked or failed: a later retry could find the ring's front
  // already dropped, and the file would lack its beginning.
  if (file.state != BashSession::FullOutput::State::not_created) return;
  auto created = OutputFile::create("zelto-" + id + "-" + std::to_string(wall_ms));
  if (!created) {
    file.state = BashSession::FullOutput::State::failed;
    return;
  }
  file.writer.emplace(std::move(*created));
  file.writer->write(state.ring.copy_from(0));
  file.state = BashSession::FullOutput::State::open;
}

// Equal times do not count as newer input, so a session that has just started, with both times the
// same, can still be seen waiting at a prompt.
bool input_is_newer(const BashSession::State& state) { return state.last_input_at > state.last_output_at; }

// Kills the shell's tree; a session fed by its caller has none.
void kill_tree(BashSession& session) {
  if (auto* child = session.child()) child->kill_tree();
}

agent::ToolResult text_result(std::string text, json::Object details) {
  agent::ToolResult result;
  result.content.push_back(agent::TextPart{agent::SharedText(text)});
  result.details = json::Value(std::move(details));
  return result;
}

}  // namespace

// started_at_ is read from clock_, so clock_ must stay declared before it in the class.
BashSession::BashSession(Options options, std::optional<process::ChildProcess> child)
    : id_(std::move(options.id)),
      command_(std::move(options.command)),
      clock_(options.clock != nullptr ? options.clock : &system_clock()),
      started_at_(clock_->now()),
      process_id_(options.process_id),
      child_(std::move(child)),
      state_(options.ring_capacity) {
  state_.last_output_at = state_.last_input_at = started_at_;
}

// Reads the state without the lock, since no other holder is left. A command with a recorded
// outcome is not killed again, but the token is cancelled in either case.
BashSession::~BashSession() {
  // The last holder let go: nothing may keep running behind its back.
  if (!state_.outcome) kill_tree(*this);
  cancel_.cancel();
  FullOutput& file = state_.full_output;
  if (file.writer) {
    // The path is copied first because the reset destroys the writer that holds it.
    const std::string path = file.writer->path();
    file.writer.reset();
    if (!file.path_reported) ::unlink(path.c_str());  // a shown file stays for the model to read
  }
  changed_.wake();  // subscribers learn that the session is gone
}

void BashSession::add_output(std::string_view bytes) {
  if (bytes.empty()) return;
  const Clock::TimePoint now = clock_->now();
  const bool awaited = with_state([&](State& state) {
    // Before the ring drops its first byte, the file takes over keeping it.
    if (state.total_output == state.ring.size() && state.ring.size() + bytes.size() > state.ring.capacity())
      open_full_output(state, id_, clock_->wall_millis());
    // The file, if just opened, holds only what came before this chunk, so the write below adds
    // the chunk exactly once. Opening it after the push would lose the dropped front and write the
    // chunk twice.
    state.dropped_newlines += state.ring.push(bytes);
    state.total_output += bytes.size();
    state.last_output_at = now;
    if (state.full_output.writer) state.full_output.writer->write(bytes);
    // The request is used up by the output that answers it; later chunks wake no one until
    // await_output_after is called again.
    return std::exchange(state.output_awaited, false);
  });
  if (awaited) changed_.wake();
}

bool BashSession::set_outcome(CommandOutcome outcome) {
  const bool set = with_state([&](State& state) {
    if (state.outcome) return false;
    state.outcome = std::move(outcome);
    return true;
  });
  if (set) changed_.wake();
  return set;
}

// The lambda returns by value, so the outcome is copied while the lock is held. Returning a
// reference would let callers read the state unlocked.
std::optional<CommandOutcome> bash_session_outcome(const BashSession& session) {
  return session.with_state([](const BashSession::State& s) { return s.outcome; });
}

Clock::TimePoint bash_session_last_output_at(const BashSession& session) {
  return session.with_state([](const BashSession::State& s) { return s.last_output_at; });
}

Clock::TimePoint bash_session_last_activity_at(const BashSession& session) {
  return session.with_state([](const BashSession::State& s) { return std::max(s.last_output_at, s.last_input_at); });
}

std::uint64_t bash_session_total_output(const BashSession& session) {
  return session.with_state([](const BashSession::State& s) { return s.total_output; });
}

std::uint64_t bash_session_read_cursor(const BashSession& session) {
  return session.with_state([](const BashSession::State& s) { return s.read_cursor; });
}

SessionOutput bash_session_output_since(const BashSession& session, std::uint64_t offset) {
  return session.with_state([&](const BashSession::State& s) { return output_since(s, offset); });
}

std::string bash_session_tail_text(const BashSession& session, std::size_t n) {
  // Only the byte copy happens under the lock; sanitising works on the copy, so it does not hold
  // up add_output.
  return sanitize_terminal_output(session.with_state([&](const BashSession::State& s) { return tail_bytes(s, n); }));
}

std::vector<std::string> bash_session_recent_lines(const BashSession& session, std::size_t n) {
  const std::string tail = bash_session_tail_text(session, kRecentLinesBytes);
  std::vector<std::string> lines;
  std::size_t start = 0;
  // A final line feed adds no empty line: for "a\nb\n", start reaches 4, the size, after the
  // second line and the loop ends. The first line may be a fragment, as the tail is cut by bytes.
  while (start < tail.size()) {
    std::size_t end = tail.find('\n', start);
    if (end == std::string::npos) end = tail.size();
    lines.emplace_back(tail.substr(start, end - start));
    start = end + 1;
  }
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

bool session_awaits_input(const BashSession& session) {
  // Both facts come from one hold of the lock. Read separately, output arriving in between could
  // pair an old tail with a new time.
  auto [newer_input, tail] = session.with_state([](const BashSession::State& s) {
    return std::pair{input_is_newer(s), tail_bytes(s, kPromptTailBytes)};
  });
  // Input after the last output means that a prompt still in the tail has probably been answered,
  // so it must not be reported again.
  if (newer_input) return false;
  const std::string text = sanitize_terminal_output(tail);
  if (!text.empty() && text.back() == '\n') return false;
  return last_line_prompt(text).has_value();
}

std::optional<std::string> pending_prompt_line(const BashSession& session) {
  auto [newer_input, tail] = session.with_state([](const BashSession::State& s) {
    return std::pair{input_is_newer(s), tail_bytes(s, kPromptTailBytes)};
  });
  if (newer_input) return std::nullopt;
  return last_line_prompt(sanitize_terminal_output(tail));
}

std::string bash_session_full_text(const BashSession& session) {
  return truncate_tail(sanitize_terminal_output(bash_session_output_since(session, 0).bytes)).content;
}

std::string bash_session_outcome_text(const CommandOutcome& outcome) { return agent::command_outcome_text(outcome); }

// Holds the session weakly, so a waiter does not keep the command alive, and keeps its own Notify
// to hear the destructor's last wake. The generation is noted here, so a change between
// subscribing and the first wait() makes that wait return at once. The session must not be null.
BashSessionSubscription::BashSessionSubscription(const std::shared_ptr<BashSession>& session)
    : session_(session), changed_(session->changed()), seen_(changed_.generation()) {}

Task<bool> BashSessionSubscription::wait() {
  if (session_.expired()) co_return false;
  co_await changed_.wait_unless(seen_);
  // Several wakes may merge into one return, so the caller should read the session's state after
  // wait() instead of counting returns.
  seen_ = changed_.generation();
  co_return !session_.expired();
}

BashSessionSubscription subscribe_bash_session(const std::shared_ptr<BashSession>& session) {
  return BashSessionSubscription(session);
}

bool await_output_after(BashSession& session, std::uint64_t seen_total) {
  // Under the lock that add_output takes: output either came before, and
  // shows in the total, or comes after and sees the request.
  return session.with_state([&](BashSession::State& s) {
    if (s.total_output != seen_total) return false;
    s.output_awaited = true;
    return true;
  });
}

// Signals the token only: unlike stop_bash_session, it records no outcome and kills nothing
// itself.
void cancel_bash_session(BashSession& session) { session.cancel_token().cancel(); }

Status send_session_input(BashSession& session, std::string_view bytes) {
  auto* child = session.child();
  if (child == nullptr || !child->terminal()) return fail("Interactive input failed: the command has no terminal");
  const Clock::TimePoint now = session.clock().now();
  // Input counts from before it is written, so whatever the command prints
  // in answer is newer.
  session.with_state([&](BashSession::State& s) { s.last_input_at = now; });
  // Whoever follows the session sees the input (it may end a wait for it).
  session.changed().wake();
  const int fd = child->terminal().get();
  // A write may take only part of the bytes: if 4 of 10 go through, the loop goes on with the
  // other 6. When a later write fails, the earlier bytes stay typed and last_input_at stays moved.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      // The terminal's input queue is full until the command reads it.
      pollfd writable{fd, POLLOUT, 0};
      // Blocks the calling thread for up to five seconds. The limit starts anew each time the
      // queue is full, so long input to a slow but reading command can take longer in all.
      if (::poll(&writable, 1, 5000) == 1) continue;
      return fail("Interactive input failed: the command does not read its input");
    }
    return fail(std::string("Interactive input failed: ") + std::strerror(errno));
  }
  return {};
}

bool stop_bash_session(BashSession& session, std::string_view reason) {
  const bool stopped = session.with_state([&](BashSession::State& s) {
    if (s.outcome) return false;
    // Recorded before the tree is killed, so the exit that the kill brings about finds an outcome
    // in place and set_outcome cannot replace the reason.
    s.outcome = agent::CommandStopped{std::string(reason)};
    return true;
  });
  if (!stopped) return false;
  kill_tree(session);
  session.cancel_token().cancel();
  session.changed().wake();
  return true;
}

bool close_bash_session(BashSession& session, std::string reason) { return stop_bash_session(session, reason); }

std::string seconds_text(double seconds) {
  // Plain notation can be long: the largest double has 309 digits before the point, and the
  // smallest needs about 330 characters.
  char buffer[400];
  const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, seconds, std::chars_format::fixed);
  if (error != std::errc()) return std::to_string(seconds);
  return std::string(buffer, end);
}

Result<agent::ToolResult> render_bash_session(BashSession& session, CommandRunHost* host, std::uint64_t offset,
                                              BashWaitReason reason, Clock::Duration quiet, bool plain_success) {
  // Must come before the view is taken, so that the view holds an outcome and the result becomes a
  // failure. A command that ended by itself first keeps its own outcome.
  if (reason == BashWaitReason::Cancelled) stop_bash_session(session, "Command aborted");

  struct Cut {
    TruncationResult cut;
    std::optional<std::string> path;
    std::string content;
    std::optional<CommandOutcome> outcome;
  };
  const std::int64_t wall_ms = session.clock().wall_millis();
  // Output, outcome and cursor are handled in one hold of the lock, so no chunk can slip in unseen
  // between the bytes shown and the new cursor. The callback uses output_since because the
  // bash_session_ readers would lock the same non-recursive mutex again.
  Cut view = session.with_state([&](BashSession::State& s) {
    Cut out;
    SessionOutput since = output_since(s, offset);
    out.cut = truncate_tail(sanitize_terminal_output(since.bytes));
    out.content = out.cut.content;
    out.outcome = s.outcome;
    // Moves to the end even when the text was cut, so the next read from the cursor does not
    // return to the omitted part.
    s.read_cursor = s.total_output;
    if (!out.cut.truncated && !since.front_dropped) return out;

    // Matters when the text was cut while the ring still holds everything. Once the ring has
    // dropped bytes, add_output has already tried to make the file, and this call does nothing.
    open_full_output(s, session.id(), wall_ms);
    BashSession::FullOutput& file = s.full_output;
    // With no file to point to, the content goes out without a notice and the path stays null.
    if (!file.writer) return out;
    // Keeps the destructor from deleting a file whose path the model has been given.
    file.path_reported = true;
    out.path = file.writer->path();
    // Line numbers count from the start of the whole output, not from the offset: with 100 lines
    // before, 3000 since and 2000 kept, end is 3100 and start 1101.
    const std::uint64_t end = since.lines_before + out.cut.total_lines;
    const std::uint64_t start = (end > out.cut.output_lines ? end - out.cut.output_lines : 0) + 1;
    if (out.cut.last_line_partial) {
      out.content += "\n\n[Showing last " + format_size(out.cut.output_bytes) + " of line " + std::to_string(end) +
                     ". Full output: " + *out.path + "]";
    } else if (out.cut.truncated_by == TruncatedBy::Bytes) {
      out.content += "\n\n[Showing lines " + std::to_string(start) + "-" + std::to_string(end) + " of " +
                     std::to_string(end) + " (" + format_size(kDefaultMaxBytes) + " limit). Full output: " +
                     *out.path + "]";
    } else {
      out.content += "\n\n[Showing lines " + std::to_string(start) + "-" + std::to_string(end) + " of " +
                     std::to_string(end) + ". Full output: " + *out.path + "]";
    }
    return out;
  });

  const json::Value truncation = view.cut.truncated ? truncation_to_json(view.cut) : json::Value();
  const json::Value path = view.path ? json::Value(*view.path) : json::Value();
  const std::string summary = command_summary(session.command());

  if (view.outcome) {
    // Told before the outcome is judged, so failed and stopped commands are reported as finished
    // too.
    if (host != nullptr) host->finished(session.id());
    const CommandOutcome& outcome = *view.outcome;
    json::Value exit_code;
    if (const auto* exited = std::get_if<agent::CommandExited>(&outcome)) {
      exit_code = json::Value(exited->code);
      if (exited->code == 0) {
        // plain_success leaves out the status line and gives a placeholder for empty output, so
        // the text is not blank.
        std::string text = plain_success ? (view.content.empty() ? "(no output)" : view.content)
                                         : append_status(view.content, bash_session_outcome_text(outcome));
        return text_result(std::move(text), json::Object{{"exit_code", exit_code},
                                                         {"full_output_path", path},
                                                         {"summary", json::Value(summary)},
                                                         {"truncation", truncation}});
      }
    }
    // A non-zero exit, a signal and a stop reason are failures the model
    // must see as such.
    return fail(append_status(view.content, bash_session_outcome_text(outcome)));
  }

  std::optional<std::string> prompt;
  // Takes the lock again, so it has to stay outside the callback above. Output that came after the
  // view was taken can therefore already show in the prompt.
  if (reason == BashWaitReason::Settled) prompt = pending_prompt_line(session);
  std::string note;
  if (reason == BashWaitReason::Settled && prompt) {
    note = "[Waiting for input: \"" + *prompt + "\". The command is still running as session " + session.id() +
           ": answer it with bash_input, or check on it with bash_output.]";
  } else if (reason == BashWaitReason::Settled) {
    // The period goes through fractional seconds, so 2500 ms reads as 2.5.
    note = "[No output for " + seconds_text(std::chrono::duration<double>(quiet).count()) +
           " seconds. The command is still running as session " + session.id() +
           ": it may be working quietly, or waiting for input. A question it prints into a pipe or a file "
           "(`| tail`, `> log`) never shows here. Keep waiting with bash_output, answer it with bash_input, or "
           "stop it with bash_input \"\\u0003\".]";
  } else {
    note = "[Still running as session " + session.id() +
           ". Wait for more with bash_output, or answer it with bash_input.]";
  }
  // A command still running is no failure: the result carries the session_id that later calls need
  // to reach it.
  return text_result(append_status(std::move(view.content), note),
                     json::Object{{"full_output_path", path},
                                  {"prompt", prompt ? json::Value(*prompt) : json::Value()},
                                  {"session_id", json::Value(session.id())},
                                  {"state", json::Value("waiting")},
                                  {"summary", json::Value(prompt ? "Waiting for input" : "Running")},
                                  {"truncation", truncation}});
}

}  // namespace zelto::tools
