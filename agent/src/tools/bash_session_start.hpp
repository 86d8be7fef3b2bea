// Starting a command as a bash session in a pseudo-terminal.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/process/environment.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/command_confinement.hpp"

namespace zelto::tools {

struct SessionStart {
  std::string id;       // 8 lower-case hex digits (new_session_id)
  std::string command;  // run as `{shell} -c {command}`
  std::string shell;    // the program, resolved
  // Runs confined so, or does not run.
  std::optional<ConfinedStart> confined;
  process::Environment environment;
  std::string working_dir;
  // Bounds the session's whole life: when it passes, the session is
  // stopped with "Command timed out after {} seconds".
  std::optional<double> timeout_seconds;
};

// Eight random lower-case hex digits.
std::string new_session_id();

// Starts the shell in a 120x40 terminal (TERM=dumb; PAGER and GIT_PAGER cat
// unless the environment sets them, so nothing stops in a pager it would
// not use on a pipe) and feeds its output into a new session. Background
// tasks hold the session weakly: its last holder's release still ends it.
// The outcome is set once the shell has exited and its output is drained.
// Fails with the system's error text.
Task<Result<std::shared_ptr<BashSession>>> start_bash_session(SessionStart start);

// A time-out in seconds as a duration, or none when the clock cannot reach
// it (it then bounds nothing).
std::optional<Clock::Duration> timeout_duration(double seconds, Clock::TimePoint now);

}  // namespace zelto::tools
