// How a command started by a shell tool ended, and its one-line text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace zelto::agent {

// The process ended by itself with this exit code.
struct CommandExited {
  std::int32_t code = 0;
  friend bool operator==(const CommandExited&, const CommandExited&) = default;
};
// The process was terminated by this signal.
struct CommandSignaled {
  std::int32_t signal = 0;
  friend bool operator==(const CommandSignaled&, const CommandSignaled&) = default;
};
// The system ended the command (for instance when the runner quits).
struct CommandStopped {
  std::string reason;
  friend bool operator==(const CommandStopped&, const CommandStopped&) = default;
};

using CommandOutcome = std::variant<CommandExited, CommandSignaled, CommandStopped>;

// "Command exited with code {code}", "Command terminated by signal {signal}",
// or the stop reason unchanged.
std::string command_outcome_text(const CommandOutcome& outcome);

}  // namespace zelto::agent
