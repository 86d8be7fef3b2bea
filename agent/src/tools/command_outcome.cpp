/*
 * Turns a command's outcome into one line of text by visiting the variant with one overload per
 * alternative, so an alternative added without an overload fails to compile.
 */
#include "agent/src/tools/command_outcome.hpp"

#include <fmt/format.h>

namespace zelto::agent {

namespace {

struct OutcomeText {
  std::string operator()(const CommandExited& exited) const {
    return fmt::format("Command exited with code {}", exited.code);
  }
  std::string operator()(const CommandSignaled& signaled) const {
    return fmt::format("Command terminated by signal {}", signaled.signal);
  }
  std::string operator()(const CommandStopped& stopped) const { return stopped.reason; }
};

}  // namespace

std::string command_outcome_text(const CommandOutcome& outcome) {
  return std::visit(OutcomeText{}, outcome);
}

}  // namespace zelto::agent
