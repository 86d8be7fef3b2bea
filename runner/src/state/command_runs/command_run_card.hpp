// How a command card reads its session: the state, caption, prompt, output
// and outcome a run shows, and the texts of the stop rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "runner/src/state/records/chat/command_run.hpp"

namespace zelto::tools {
class BashSession;
}

namespace zelto::command_runs {

inline constexpr std::size_t kCardOutputLines = 20;
inline constexpr std::size_t kCardCommandChars = 8000;

// "running" or "waiting", for a session without an outcome.
std::string_view live_run_state(const tools::BashSession& session, Clock::TimePoint now);
// Fills the run from the session and gives the card's summary. `reason`,
// `rule`, `decision`, `device` and `handed_over` are left as they are.
std::string apply_session_to_run(const tools::BashSession& session, Clock::TimePoint now, chat::CommandRun& run);

// "Stopped after {} without output" for the idle limit.
std::string idle_stop_reason(Clock::Duration limit);

// A run's `output`: the lines joined with "\n", none when there are none.
std::optional<std::string> card_output(const std::vector<std::string>& lines);

// The last `n` non-blank lines, trailing white space dropped, oldest first.
std::vector<std::string> last_lines(std::string_view text, std::size_t n);
// The text before the first line feed, trimmed at both ends.
std::string first_line(std::string_view text);

}  // namespace zelto::command_runs
