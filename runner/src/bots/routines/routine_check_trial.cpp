/*
 * Tries out a routine's check and answers with a verdict sentence followed by the run's text.
 * test_routine_check first waits for the routine's claim, then runs the check it was given while
 * holding that claim, and check_verdict words the result.
 */
#include "runner/src/bots/routines/routine_check_trial.hpp"

#include <optional>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/routines.hpp"

namespace zelto::routines {

std::string check_verdict(const roster::CheckReport& report, std::string_view run_text) {
  // The error is tested first, so a report with both an error and a find reads as failed.
  const std::string_view verdict = report.error            ? check_failed_verdict
                                   : !report.found.empty() ? check_found_verdict
                                                           : check_empty_verdict;
  return "\n\n" + std::string(verdict) + "\n" + std::string(run_text);
}

Task<std::string> test_routine_check(app::App& app, roster::Routine routine, CancellationToken cancel,
                                     RoutineCheck check) {
  std::optional<roster::RoutineRunClaim> claim;
  // Each failed attempt is reset before the wait, so leaving the loop by break keeps claim empty,
  // which is how the code below tells a cancelled wait from a held claim.
  while (claim.emplace(app, routine.id), !claim->held()) {
    claim.reset();
    if (cancel.is_cancelled()) break;
    const auto woke = co_await race(app::clock(app).sleep_until(app::clock(app).now() + check_claim_retry), cancel.cancelled());
    // Index 1 is the cancellation, the second entry of the race; index 0 means the retry time is
    // up.
    if (woke.index() == 1) break;
  }
  if (!claim) {
    const roster::CheckReport stopped{.found = {}, .error = std::string(check_stopped_text)};
    co_return check_verdict(stopped, check_stopped_text);
  }
  // The claim stamps the run when this scope ends, also when the turn is
  // torn down while the check runs.
  const CheckAnswer answer = co_await check(app, routine, cancel);
  co_return check_verdict(answer.report, answer.text);
}

}  // namespace zelto::routines
