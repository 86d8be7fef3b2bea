/*
 * Checks the sentence written for each way a command can end: exit, signal or stop.
 */
#include "agent/src/tools/command_outcome.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zelto::agent {
namespace {

TEST(CommandOutcomeText, WritesOneLinePerOutcome) {
  struct Case {
    CommandOutcome outcome;
    std::string expected;
  } cases[] = {
      {CommandExited{0}, "Command exited with code 0"},
      {CommandExited{-1}, "Command exited with code -1"},
      {CommandExited{std::numeric_limits<std::int32_t>::min()},
       "Command exited with code -2147483648"},
      {CommandSignaled{9}, "Command terminated by signal 9"},
      {CommandSignaled{-3}, "Command terminated by signal -3"},
      {CommandStopped{""}, ""},
      {CommandStopped{"Stopped when Zelto quit"}, "Stopped when Zelto quit"},
  };
  for (const Case& c : cases) EXPECT_EQ(command_outcome_text(c.outcome), c.expected);
}

}  // namespace
}  // namespace zelto::agent
