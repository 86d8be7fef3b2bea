/*
 * Runs a shell command for the model in one of two ways, chosen by whether a host is set. First
 * the arguments are checked and the shell, the confinement and the environment are worked out,
 * which both ways share. Without a host the command writes to two pipes, and the call lasts until
 * both close, the time-out passes or it is cancelled; the gathered output then becomes the result.
 * With a host the command runs in a terminal session registered there, and the call may return
 * while it is still running. Both ways send progress through on_update, held to one interval.
 */
#include "agent/src/tool/tool_paths.hpp"
#include "base/src/base/async/blocking.hpp"
#include "agent/src/tools/bash_tool.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cmath>
#include <mutex>
#include <vector>

#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/bash_session_start.hpp"
#include "agent/src/tools/command_output.hpp"
#include "agent/src/tools/command_run_host.hpp"
#include "agent/src/tools/command_confinement.hpp"
#include "agent/src/tools/login_shell.hpp"
#include "agent/src/tools/required_arguments.hpp"
#include "agent/src/tools/tool_text.hpp"

namespace zelto::tools {
namespace {

// Large reads: a chatty command's output costs few wake-ups.
constexpr std::size_t kReadSize = 262144;
// Counts only the direct reads: with the awaited one before them, a wake-up handles at most 17
// buffers of 256 KiB, or 4.25 MiB, before the reader waits again.
constexpr int kReadsPerWake = 16;
constexpr Clock::Duration kProgressInterval = std::chrono::milliseconds(250);

// The output of a running command, shared by its two pipe readers. Each
// reader appends what it reads at once, so chunks of both pipes keep their
// order of arrival and no hand-over between threads is needed per chunk.
struct SharedOutput {
  SharedOutput(CommandOutput::OpenFile open_file, Clock& clock, agent::OnToolUpdate on_update)
      : output(std::move(open_file)), clock(clock), on_update(std::move(on_update)) {
    // The first chunk always gives an update.
    last_update = clock.now() - std::chrono::seconds(1);
  }

  // The progress text is made under the lock but sent after its release, so a slow callback does
  // not hold up the other reader. Chunks at 0, 100 and 300 ms give updates at 0 and 300; the one
  // at 100 is stored and shows in the later text. A last chunk inside the interval gets no update
  // of its own and appears in the final result.
  void append(std::string_view chunk) {
    std::optional<std::string> progress;
    {
      std::lock_guard lock(mutex);
      output.append(chunk);
      const Clock::TimePoint now = clock.now();
      if (now - last_update >= kProgressInterval) {
        last_update = now;
        progress = output.progress_text();
      }
    }
    if (progress) (*on_update)(agent::tool_result_from_string(std::move(*progress)));
  }

  // Guards output and last_update; the clock and the callback are set once at construction and
  // need no lock.
  std::mutex mutex;
  CommandOutput output;
  Clock& clock;
  agent::OnToolUpdate on_update;
  // Set back by one second at construction, which has to stay longer than kProgressInterval for
  // the first chunk to pass the test in append.
  Clock::TimePoint last_update;
};

// Reads one pipe into the shared output until end of file or a read error.
Task<void> read_output_pipe(process::UniqueFd fd, std::shared_ptr<SharedOutput> shared) {
  auto executor = co_await boost::asio::this_coro::executor;
  // A wider pipe lets a fast writer hand over more per wake-up; where the
  // system refuses, the default width serves.
  ::fcntl(fd.get(), F_SETPIPE_SZ, kReadSize);
  // The asio object owns the descriptor from here and closes it when the coroutine's frame goes;
  // fd is empty afterwards, so the pipe had to be widened before this.
  boost::asio::posix::stream_descriptor pipe(executor, fd.release());
  std::vector<char> buffer(kReadSize);
  for (;;) {
    auto [error, n] =
        co_await pipe.async_read_some(boost::asio::buffer(buffer), boost::asio::as_tuple(boost::asio::use_awaitable));
    // Handled before the error, so that bytes delivered along with one are not lost.
    if (n > 0) shared->append(std::string_view(buffer.data(), n));
    if (error) co_return;
    // While more is waiting, read it at once (the descriptor is
    // non-blocking now), a bounded number of times so other tasks get
    // their turn.
    for (int more = 0; more < kReadsPerWake; ++more) {
      const ssize_t got = ::read(pipe.native_handle(), buffer.data(), buffer.size());
      // Zero is the end of the file and a negative value means nothing is waiting or the read
      // failed. Neither is decided here: the next awaited read meets the same condition and either
      // waits or ends the loop.
      if (got <= 0) break;
      shared->append(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
  }
}

// The two pipe readers; join() ends when both have, and may be raced and
// called again: a handle is joined once.
struct Readers {
  JoinHandle<void> out, err;
  bool out_joined = false, err_joined = false;

  // A flag is set only after its await has finished, so a join dropped by a race is taken up again
  // by the next call. If the time-out strikes when stdout has closed but stderr has not, the
  // second call goes straight to err.
  Task<void> join() {
    if (!out_joined) {
      co_await out.join();
      out_joined = true;
    }
    if (!err_joined) {
      co_await err.join();
      err_joined = true;
    }
  }
};

// The cut's notice: which lines the text shows and where the rest is.
std::string notice_of(const TruncationResult& cut, const std::optional<std::string>& path) {
  // The text kept is the end of the output, so the range runs up to the last line. With 5000 lines
  // in all and 2000 kept, start is 5000 - 2000 + 1 = 3001, counted from 1.
  const std::uint64_t end = cut.total_lines;
  const std::uint64_t start = cut.total_lines - cut.output_lines + 1;
  std::string notice;
  // Only the tail of one long line is shown, so a range of lines would claim too much and the size
  // is given instead.
  if (cut.last_line_partial) {
    notice = "\n\n[Showing last " + format_size(cut.output_bytes) + " of line " + std::to_string(end);
  } else if (cut.truncated_by == TruncatedBy::Bytes) {
    notice = "\n\n[Showing lines " + std::to_string(start) + "-" + std::to_string(end) + " of " +
             std::to_string(cut.total_lines) + " (" + format_size(kDefaultMaxBytes) + " limit)";
  } else {
    notice = "\n\n[Showing lines " + std::to_string(start) + "-" + std::to_string(end) + " of " +
             std::to_string(cut.total_lines);
  }
  // A file that could not be written is not named.
  if (path) notice += ". Full output: " + *path;
  notice += "]";
  return notice;
}

agent::ToolResult progress_result(std::string text) { return agent::tool_result_from_string(std::move(text)); }

}  // namespace

BashTool new_bash_tool(std::string working_dir) {
  BashTool tool;
  tool.working_dir_ = std::move(working_dir);
  return tool;
}

// Setting the host is what switches the tool to sessions, in its description as in execute; quiet_
// is used on that way only.
BashTool new_bash_tool_with_host(std::string working_dir, std::shared_ptr<CommandRunHost> host, Clock::Duration quiet) {
  BashTool tool = new_bash_tool(std::move(working_dir));
  tool.host_ = std::move(host);
  tool.quiet_ = quiet;
  return tool;
}

// Takes and returns the tool by value, so it can wrap the result of either maker. A second call
// replaces the earlier pairs and does not merge them.
BashTool with_extra_env(BashTool tool, ExtraEnv extra) {
  tool.extra_env_ = std::make_shared<const ExtraEnv>(std::move(extra));
  return tool;
}

// Has to test the same condition as execute, or the model would be told of a behaviour it does not
// get.
std::string_view BashTool::description() const { return host_ ? kBashDescriptionWithHost : kBashDescription; }

json::Value BashTool::parameters() const {
  json::Object properties;
  properties.set("command", schema_property("string", "Shell command to execute"));
  properties.set("description",
                 schema_property("string", "What the command does, in a few words and the language of the conversation, "
                                 "shown to the user while it runs: \"Install dependencies\", \"Run the tests\""));
  properties.set("timeout", schema_property("number", "Timeout in seconds (optional, no default timeout)"));
  // The description is required of the model, but execute does not look at it: a call without one
  // still runs.
  return object_schema(std::move(properties), json::Array{json::Value("command"), json::Value("description")});
}

// Describes the structured value that run_one_shot builds, so their keys change together. The path
// is not required, because it is set only when the output was truncated and a file was written.
std::optional<json::Value> BashTool::output_schema() const {
  json::Object properties;
  properties.set("output", schema_property("string", "stdout and stderr together, with the middle left out past 1 MB"));
  properties.set("truncated", schema_property("boolean"));
  properties.set("full_output_path", schema_property("string", "The full output, when truncated"));
  properties.set("exit_code", schema_property("number"));
  properties.set("wall_time_seconds", schema_property("number"));
  return object_schema(std::move(properties), json::Array{json::Value("output"), json::Value("truncated"),
                                                          json::Value("exit_code"), json::Value("wall_time_seconds")});
}

Task<agent::ToolOutput> BashTool::execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                                          agent::OnToolUpdate on_update) const {
  if (working_dir_.empty()) co_return fail(std::string(agent::kNoWorkingFolder));
  const json::Value* command = arguments.find("command");
  if (command == nullptr || !command->is_string()) co_return fail(std::string(kCommandRequired));
  std::optional<double> timeout;
  // A time-out that is not a number is passed over and the command runs without one; only a number
  // is held to the range below.
  if (const json::Value* value = arguments.find("timeout"); value != nullptr && value->is_number()) {
    timeout = value->as_f64();
    // The negated comparison refuses NaN along with zero and negative numbers. A finite value too
    // large for the clock is let through, and timeout_duration later turns it into no deadline.
    if (!timeout || !(*timeout > 0) || !std::isfinite(*timeout))
      co_return fail("Invalid timeout: must be a finite number of seconds");
  }
  // Looked at on each call, since the folder can vanish after the tool was made.
  struct stat folder {};
  if (::stat(working_dir_.c_str(), &folder) != 0)
    co_return fail("Working directory does not exist: " + working_dir_ + "\nCannot execute bash commands.");
  // Looked up when a command runs, not when the turn builds its tools: a
  // turn without commands reads nothing on PATH.
  auto shell = shell_or_error(find_git_bash());
  if (!shell) co_return std::move(shell).error();

  Result<std::optional<CommandConfinement>> confinement = confinement_of_arguments(arguments);
  // Confinement arguments that cannot be read fail the call; the command is not run without them.
  if (!confinement) co_return fail(confinement.error().full_text());

  std::shared_ptr<const EnvPairs> login_env = co_await login_shell_env();
  // Searched with the login shell's environment, not this process's own. The program is what gets
  // started, while shell serves from here on to name it in a failure message.
  std::string program = find_on_path(*shell, *login_env);
  // A confined command runs confined or not at all.
  std::optional<ConfinedStart> confined;
  if (*confinement) {
    std::string bubblewrap = find_on_path(confinement_program, *login_env);
    // A result without a slash is a bare name that was not resolved to a path. It is emptied so
    // that the name is not passed on as if it were one.
    if (bubblewrap.find('/') == std::string::npos) bubblewrap.clear();
    // Set even when the path is empty, because a missing value here would send the command to the
    // plain spawn.
    confined = ConfinedStart{std::move(**confinement), std::move(bubblewrap)};
  }
  process::Environment environment = process::Environment::inherited();
  // Later settings win: a name that is both inherited and in the login environment takes the login
  // value, and the extra pairs are applied after both.
  for (const auto& [name, value] : *login_env) environment.set(name, value);
  apply_extra_env(environment, *extra_env_, *login_env);

  if (host_) {
    co_return co_await run_in_session(std::move(tool_call_id), command->as_string(), std::move(*shell), timeout,
                                      std::move(program), std::move(confined), std::move(environment),
                                      std::move(cancel), std::move(on_update));
  }
  co_return co_await run_one_shot(command->as_string(), timeout, std::move(*shell), std::move(program),
                                  std::move(confined), std::move(environment), std::move(cancel),
                                  std::move(on_update));
}

Task<agent::ToolOutput> BashTool::run_one_shot(std::string command, std::optional<double> timeout, std::string shell,
                                               std::string program,
                                               std::optional<ConfinedStart> confined,
                                               process::Environment environment, CancellationToken cancel,
                                               agent::OnToolUpdate on_update) const {
  auto executor = co_await boost::asio::this_coro::executor;
  Clock& clock = clock_of(executor);

  process::SpawnOptions options;
  options.program = std::move(program);
  options.args.emplace_back("-c");
  options.args.push_back(command);
  options.environment = std::move(environment);
  options.working_dir = working_dir_;
  // A command that reads its input meets the end of file at once instead of waiting for typing
  // that cannot come.
  options.stdin_mode = process::StdinMode::null_device;
  const Clock::TimePoint started = clock.now();
  // Only a placeholder, as a Result has to hold something; both branches replace it.
  Result<process::ChildProcess> child = fail(std::string());
  if (confined) {
    child = co_await spawn_confined(std::move(options), *confined);
  } else {
    child = co_await process::spawn(std::move(options));
  }
  if (!child) co_return fail("Failed to start " + shell + ": " + child.error().message());

  const std::int64_t pid = child->pid();
  auto shared = std::make_shared<SharedOutput>(
      [pid, &clock]() {
        // A pid can come round again, so the wall clock is added to keep the files of two runs
        // apart.
        return OutputFile::create("zelto-bash-" + std::to_string(pid) + "-" + std::to_string(clock.wall_millis()));
      },
      clock, on_update);
  Readers readers{spawn(executor, read_output_pipe(std::move(child->stdout_pipe()), shared)),
                  spawn(executor, read_output_pipe(std::move(child->stderr_pipe()), shared))};

  // The time-out counts from here, after the start, whereas wall_time_seconds counts from before
  // it.
  const Clock::TimePoint loop_start = clock.now();
  std::optional<Clock::TimePoint> deadline;
  if (timeout) {
    if (auto limit = timeout_duration(*timeout, loop_start)) deadline = loop_start + *limit;
  }
  // Holds the index of the race's winner: 0 for the readers, 1 for the cancellation, 2 for the
  // deadline. Both races keep that order, as the tests below rely on it. The readers finish when
  // the pipes close, not when the shell exits: a background sleep 60 that inherited them keeps the
  // call waiting after its shell is gone.
  std::size_t event;
  if (deadline) {
    event = (co_await race(readers.join(), cancel.cancelled(), clock.sleep_until(*deadline)))
                .index();
  } else {
    event = (co_await race(readers.join(), cancel.cancelled())).index();
  }
  const bool aborted = event == 1, timed_out = event == 2;
  // The whole tree has to go, because a surviving child that holds a pipe would keep the join
  // below from ending.
  if (aborted || timed_out) child->kill_tree();
  const std::optional<process::ExitStatus> status = co_await child->wait();
  // Output written before a kill is kept: read until both pipes close.
  co_await readers.join();

  CommandOutput::Report report = [&] {
    std::lock_guard lock(shared->mutex);
    return shared->output.finish();
  }();
  // Copied, not moved: the cut is read again for the notice and the details. The structured text
  // is a separate rendering with its own truncation.
  std::string text = report.cut.content;
  if (report.cut.truncated) text += notice_of(report.cut, report.full_output_path);

  // Tested before the exit status, since a killed shell has no exit code and would otherwise be
  // reported as merely lacking one. The output gathered so far goes with either failure.
  if (aborted) co_return fail(append_status(std::move(text), "Command aborted"));
  if (timed_out)
    co_return fail(append_status(std::move(text), "Command timed out after " + seconds_text(*timeout) + " seconds"));
  if (!status || !status->code)
    co_return fail(append_status(std::move(text), "Command terminated without an exit code"));

  const int code = *status->code;
  agent::ToolResult result = agent::tool_result_from_string(
      code != 0 ? append_status(std::move(text), agent::command_outcome_text(agent::CommandExited{code}))
                : (text.empty() ? std::string("(no output)") : std::move(text)));
  result.is_error = code != 0;

  // Null when no file was written; the details carry the key either way, while the structured
  // value leaves it out.
  const json::Value path = report.full_output_path ? json::Value(*report.full_output_path) : json::Value();
  json::Object details;
  details.set("summary", json::Value(command_summary(command)));
  details.set("exit_code", json::Value(code));
  details.set("truncation", report.cut.truncated ? truncation_to_json(report.cut) : json::Value());
  details.set("full_output_path", path);
  result.details = json::Value(std::move(details));

  const double wall = std::chrono::duration<double>(clock.now() - started).count();
  json::Object structured;
  structured.set("output", json::Value(std::move(report.structured.text)));
  structured.set("truncated", json::Value(report.structured.truncated));
  structured.set("exit_code", json::Value(code));
  // Rounded to tenths: 1.26 s becomes 12.6, then 13, then 1.3.
  structured.set("wall_time_seconds", json::Value(std::round(wall * 10) / 10));
  // Goes by the structured text's own flag, so the details can name a file that is not named here.
  if (report.structured.truncated && report.full_output_path) structured.set("full_output_path", path);
  result.structured = agent::SharedJson(json::Value(std::move(structured)));
  co_return result;
}

Task<agent::ToolOutput> BashTool::run_in_session(std::string tool_call_id, std::string command, std::string shell,
                                                 std::optional<double> timeout, std::string program,
                                                 std::optional<ConfinedStart> confined,
                                                 process::Environment environment, CancellationToken cancel,
                                                 agent::OnToolUpdate on_update) const {
  SessionStart start;
  start.id = new_session_id();
  start.command = command;
  start.shell = std::move(program);
  start.confined = std::move(confined);
  start.environment = std::move(environment);
  start.working_dir = working_dir_;
  // Bounds the life of the session, which may outlast this call; the wait below is given no
  // deadline.
  start.timeout_seconds = timeout;
  auto started = co_await start_bash_session(std::move(start));
  if (!started) co_return fail("Failed to start " + shell + ": " + started.error().message());
  std::shared_ptr<BashSession> session = std::move(*started);
  // Done before the wait, so that the session can be found by its id however the wait ends.
  co_await run_blocking([&] { host_->register_session(tool_call_id, session); });

  Clock& clock = session->clock();
  // Sends progress until the race drops it, as its loop has no exit. What it needs comes in as
  // parameters, so the session and the callback are held by the coroutine's own frame.
  auto progress = [](std::shared_ptr<BashSession> session, Clock& clock,
                     agent::OnToolUpdate on_update) -> Task<void> {
    Clock::TimePoint last_update = clock.now() - std::chrono::seconds(1);
    std::uint64_t seen = 0;
    for (;;) {
      // Read before the total: output that arrives between the two reads changes the generation,
      // and wait_unless then returns at once instead of missing it.
      const std::uint64_t generation = session->changed().generation();
      const std::uint64_t total = bash_session_total_output(*session);
      const Clock::TimePoint now = clock.now();
      if (total == seen) {
        // Shown all: the next output is news.
        if (await_output_after(*session, total)) co_await session->changed().wait_unless(generation);
      } else if (now - last_update >= kProgressInterval) {
        // This total was read before the text is made. Output arriving in between is shown now and
        // counts as new once more, so it may be sent twice but is not skipped.
        seen = total;
        last_update = now;
        (*on_update)(progress_result(bash_session_full_text(*session)));
      } else {
        // New output waits for the interval, whatever else comes meanwhile.
        co_await clock.sleep_until(last_update + kProgressInterval);
      }
    }
  };
  // Starts from a total of 0, so whatever was printed before the wait began counts as new output.
  // A cancellation comes back as a reason for the render, not as a failure made here.
  auto waited = co_await race(wait_for_bash_session(session, clock.now(), 0, quiet_, std::nullopt, false, cancel),
                              progress(session, clock, on_update));
  // The first alternative is the one held, because the progress loop does not return; if it could,
  // this get would throw.
  const BashWaitReason reason = std::get<0>(waited);
  // The cursor is 0 because this is the session's first reading, so the render begins with its
  // first output.
  co_return co_await run_blocking([&] { return render_bash_session(*session, host_.get(), 0, reason, quiet_, true); });
}

}  // namespace zelto::tools
