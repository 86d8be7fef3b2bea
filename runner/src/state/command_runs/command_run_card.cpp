/*
 * Turns a bash session's current condition into the fields and caption of a command card.
 * apply_session_to_run is the centre: it takes the state from the outcome, or from live_run_state
 * while there is none, and derives prompt, output and outcome from that. The other functions shape
 * the texts and line lists that the cards show.
 */
#include "runner/src/state/command_runs/command_run_card.hpp"

#include <chrono>
#include <variant>

#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"
#include "agent/src/tools/bash_session.hpp"
#include "agent/src/tools/tool_text.hpp"
#include "runner/src/state/records/chat/card_texts.hpp"

namespace zelto::command_runs {
namespace {

// Quiet time is floored to whole seconds, so 1.9 seconds still counts as one and reads as running.
constexpr std::chrono::seconds kAwaitingQuiet{2};
constexpr std::chrono::seconds kPromptLineQuiet{20};

}  // namespace

std::string_view live_run_state(const tools::BashSession& session, Clock::TimePoint now) {
  const auto quiet = std::chrono::floor<std::chrono::seconds>(now - tools::bash_session_last_output_at(session));
  // Output within the last two seconds means running whatever it ends
  // with: the tail is read only once the command has gone quiet.
  if (quiet < kAwaitingQuiet) return chat::run_state::running;
  // From two seconds on, a session that awaits input is waiting at once. Otherwise it stays
  // running until 20 quiet seconds have passed, and then an unfinished prompt line is enough to
  // call it waiting.
  if (tools::session_awaits_input(session)) return chat::run_state::waiting;
  if (quiet < kPromptLineQuiet) return chat::run_state::running;
  return tools::pending_prompt_line(session) ? chat::run_state::waiting : chat::run_state::running;
}

std::string apply_session_to_run(const tools::BashSession& session, Clock::TimePoint now, chat::CommandRun& run) {
  const std::optional<tools::CommandOutcome> outcome = tools::bash_session_outcome(session);
  std::string summary;
  if (!outcome) {
    run.state = std::string(live_run_state(session, now));
    summary = std::string(run.state == chat::run_state::waiting ? chat::caption_waiting_for_input : chat::caption_running);
  } else if (const auto* exited = std::get_if<agent::CommandExited>(&*outcome)) {
    run.state = std::string(exited->code == 0 ? chat::run_state::exited : chat::run_state::failed);
    summary = exited->code == 0 ? tools::command_summary(session.command()) : tools::bash_session_outcome_text(*outcome);
  } else if (std::holds_alternative<agent::CommandSignaled>(*outcome)) {
    // A signal end on this system is a crash, an out-of-memory kill or a
    // kill from outside: a failure, as bash itself reports it.
    run.state = std::string(chat::run_state::failed);
    summary = tools::bash_session_outcome_text(*outcome);
  } else {
    run.state = std::string(chat::run_state::stopped);
    summary = tools::bash_session_outcome_text(*outcome);
  }
  run.session_id = session.id();
  run.command = text::truncate_chars(session.command(), kCardCommandChars);
  // Depends on the state set above; any state but waiting clears a prompt left from an earlier
  // update.
  run.prompt = run.state == chat::run_state::waiting ? tools::pending_prompt_line(session) : std::nullopt;
  run.output = card_output(tools::bash_session_recent_lines(session, kCardOutputLines));
  run.outcome = outcome ? std::optional<std::string>(tools::bash_session_outcome_text(*outcome)) : std::nullopt;
  return summary;
}

std::string idle_stop_reason(Clock::Duration limit) {
  // Whole minutes are rounded down: 1800 seconds read as 30 minutes, 150 as 2, and 60 to 119 as 1
  // minute.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
  if (whole < 60) {
    return "Stopped after " + tools::seconds_text(std::chrono::duration<double>(limit).count()) +
           " seconds without output";
  }
  if (whole < 120) return "Stopped after 1 minute without output";
  return "Stopped after " + std::to_string(whole / 60) + " minutes without output";
}

std::optional<std::string> card_output(const std::vector<std::string>& lines) {
  if (lines.empty()) return std::nullopt;
  std::string out = lines.front();
  for (std::size_t i = 1; i < lines.size(); ++i) out += "\n" + lines[i];
  return out;
}

// Walks backwards from the end, one line feed at a time. For "a\n\nb \n" and n = 2 it skips the
// empty tail, keeps "b", skips the blank line, keeps "a" and returns a, b.
std::vector<std::string> last_lines(std::string_view text, std::size_t n) {
  std::vector<std::string> kept;
  std::size_t end = text.size();
  while (kept.size() < n) {
    // With end at 0, end - 1 would wrap round and search the whole text again.
    const std::size_t feed = end == 0 ? std::string_view::npos : text.rfind('\n', end - 1);
    const std::size_t start = feed == std::string_view::npos ? 0 : feed + 1;
    const std::string_view line = text.substr(start, end - start);
    const std::string_view trimmed = text::trim_unicode(line);
    if (!trimmed.empty()) {
      // Cuts only behind the trimmed part, so indentation stays. The pointer difference needs
      // trim_unicode to return a view into the line.
      kept.emplace_back(line.substr(0, static_cast<std::size_t>(trimmed.data() - line.data()) + trimmed.size()));
    }
    if (feed == std::string_view::npos) break;
    end = feed;
  }
  return {kept.rbegin(), kept.rend()};
}

std::string first_line(std::string_view text) {
  return std::string(text::trim_unicode(text.substr(0, text.find('\n'))));
}

}  // namespace zelto::command_runs
