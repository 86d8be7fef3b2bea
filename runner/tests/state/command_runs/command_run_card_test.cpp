/*
 * Feeds scripted output, quiet time, typed input and an end into a bash session on a manual clock,
 * then checks what apply_session_to_run copies from it into a command run. The run's state,
 * prompt, outcome and output are written in place, while the card's summary line comes back as the
 * return value. Time moves only through the manual clock, so the limits between running and
 * waiting can be hit exactly. Later tests check the cuts to command, output and summary, and the
 * text helpers for stop reasons and lines.
 */
#include "runner/src/state/command_runs/command_run_card.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "agent/src/tools/bash_session.hpp"
#include "base/tests/support/manual_clock.hpp"

namespace zelto::command_runs {
namespace {

using namespace std::chrono_literals;

// One session history and the run expected from it. An empty output is not fed at all, and an
// empty outcome means that the command is still running.
struct RunCase {
  std::string name;
  std::string command;
  std::string output;                           // fed before the quiet time
  Clock::Duration quiet;                        // since the last output
  std::optional<tools::CommandOutcome> outcome;
  bool input_after_output = false;              // typed after the output
  std::string state;
  std::string summary;
  std::optional<std::string> prompt;
  std::optional<std::string> outcome_text;
};

TEST(CommandRunCard, TheRunFollowsItsSession) {
  const std::vector<RunCase> cases = {
      {"no output yet", "sleep 5", "", 0s, std::nullopt, false, "running", "Running", std::nullopt, std::nullopt},
      {"awaiting input, 1 s quiet", "read -p 'Name: ' n", "Name: ", 1900ms, std::nullopt, false, "running",
       "Running", std::nullopt, std::nullopt},
      {"awaiting input, 2 s quiet", "read -p 'Name: ' n", "Name: ", 2s, std::nullopt, false, "waiting",
       "Waiting for input", "Name:", std::nullopt},
      {"prompt line with a line feed, 19 s", "x", "Enter your name\n", 19s, std::nullopt, false, "running",
       "Running", std::nullopt, std::nullopt},
      {"prompt line with a line feed, 20 s", "x", "Enter your name\n", 20s, std::nullopt, false, "waiting",
       "Waiting for input", "Enter your name", std::nullopt},
      {"plain output, long quiet", "x", "building\n", 600s, std::nullopt, false, "running", "Running", std::nullopt,
       std::nullopt},
      {"typed input ends the wait", "x", "Name: ", 30s, std::nullopt, true, "running", "Running", std::nullopt,
       std::nullopt},
      {"exit 0", "make all\r\nmake install", "done\n", 0s, tools::CommandOutcome(agent::CommandExited{0}), false,
       "exited", "$ make all", std::nullopt, "Command exited with code 0"},
      {"exit 3", "false", "", 0s, tools::CommandOutcome(agent::CommandExited{3}), false, "failed",
       "Command exited with code 3", std::nullopt, "Command exited with code 3"},
      {"signal", "sleep 100", "", 0s, tools::CommandOutcome(agent::CommandSignaled{9}), false, "failed",
       "Command terminated by signal 9", std::nullopt, "Command terminated by signal 9"},
      {"stopped", "sleep 100", "Name: ", 5s, tools::CommandOutcome(agent::CommandStopped{"Stopped"}), false,
       "stopped", "Stopped", std::nullopt, "Stopped"},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ManualClock clock;
    // The session keeps a pointer to the clock, so the clock is declared first and outlives it.
    tools::BashSession session({.id = "s1", .command = c.command, .clock = &clock});
    if (!c.output.empty()) session.add_output(c.output);
    // The quiet time starts at the output, so the clock may move only after the output was added.
    // A prompt without a line feed turns waiting at 2 s (1900 ms is still running), one that ends
    // with a line feed at 20 s.
    clock.advance(c.quiet);
    // The input time is set directly, later than the output. "Name: " has been quiet for 30 s here
    // and would count as waiting without it.
    if (c.input_after_output) session.with_state([&](auto& s) { s.last_input_at = clock.now(); });
    if (c.outcome) session.set_outcome(*c.outcome);
    chat::CommandRun run;
    // These two fields do not come from the session, and the checks below show that applying it
    // leaves them as they were.
    run.reason = "kept";
    run.handed_over = true;
    const std::string summary = apply_session_to_run(session, clock.now(), run);
    EXPECT_EQ(run.state, c.state);
    EXPECT_EQ(summary, c.summary);
    EXPECT_EQ(run.prompt, c.prompt);
    EXPECT_EQ(run.outcome, c.outcome_text);
    EXPECT_EQ(run.session_id, "s1");
    EXPECT_EQ(run.command, c.command);
    EXPECT_EQ(run.reason, "kept");
    EXPECT_TRUE(run.handed_over);
    // live_run_state is compared for sessions without an outcome, where it must agree with the
    // state written into the run.
    if (!c.outcome) { EXPECT_EQ(live_run_state(session, clock.now()), c.state); }
  }
}

TEST(CommandRunCard, OutputCommandAndSummaryAreCut) {
  testing::ManualClock clock;
  std::string command(7999, 'a');
  // Each é takes two bytes in UTF-8, so the limit of 8000 counts characters: 7999 a's and one é
  // are kept, which is 8001 bytes. A cut at byte 8000 would split the é.
  command += "éé";  // 8001 characters: the cut falls after the first é
  tools::BashSession session({.id = "s1", .command = command, .clock = &clock});
  std::string output;
  for (int i = 1; i <= 25; ++i) output += "line " + std::to_string(i) + "\n";
  session.add_output(output);
  session.set_outcome(agent::CommandExited{0});
  chat::CommandRun run;
  const std::string summary = apply_session_to_run(session, clock.now(), run);
  // Appended, not added: GCC 12 warns falsely on the inlined copy of a sum.
  std::string cut_command(7999, 'a');
  cut_command.append("é");
  EXPECT_EQ(run.command, cut_command);
  // The summary has its own, shorter cut: 60 characters of the command after the "$ ".
  EXPECT_EQ(summary, "$ " + std::string(60, 'a'));
  std::string expected;
  // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
  for (int i = 6; i <= 25; ++i) expected += (i > 6 ? "\n" : "") + ("line " + std::to_string(i));
#pragma GCC diagnostic pop
  EXPECT_EQ(run.output, expected);

  tools::BashSession silent({.id = "s2", .command = "true", .clock = &clock});
  chat::CommandRun empty;
  // Output left from before must be cleared, not kept, when the session has printed nothing.
  empty.output = "old";
  apply_session_to_run(silent, clock.now(), empty);
  EXPECT_EQ(empty.output, std::nullopt);
}

TEST(CommandRunCard, IdleStopReason) {
  // Below a minute the text gives seconds, with a fraction if there is one. From 60 s on it gives
  // whole minutes rounded down, so 119 s is still "1 minute" and 1859 s is 30 minutes.
  const std::vector<std::pair<Clock::Duration, std::string>> cases = {
      {45s, "Stopped after 45 seconds without output"},
      {2500ms, "Stopped after 2.5 seconds without output"},
      {60s, "Stopped after 1 minute without output"},
      {119s, "Stopped after 1 minute without output"},
      {120s, "Stopped after 2 minutes without output"},
      {1800s, "Stopped after 30 minutes without output"},
      {1859s, "Stopped after 30 minutes without output"},
  };
  for (const auto& [limit, text] : cases) EXPECT_EQ(idle_stop_reason(limit), text);
}

TEST(CommandRunCard, LastLinesAndFirstLine) {
  // Blank lines are dropped and do not count towards the limit. Spaces, tabs and carriage returns
  // are cut at a line's end, but the indentation at its start stays.
  EXPECT_EQ(last_lines("a\n\n  \nb  \r\nc\t\n\n", 20), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(last_lines("a\nb\nc", 2), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(last_lines("  indented\n", 5), (std::vector<std::string>{"  indented"}));
  EXPECT_EQ(last_lines("", 5), (std::vector<std::string>{}));
  EXPECT_EQ(last_lines(" \n\t\n", 5), (std::vector<std::string>{}));
  EXPECT_EQ(first_line("  error: no such file \r\nmore"), "error: no such file");
  // A blank first line gives an empty text; the search does not go on to the second line.
  EXPECT_EQ(first_line("\nsecond"), "");
  EXPECT_EQ(first_line("only"), "only");
}

}  // namespace
}  // namespace zelto::command_runs
