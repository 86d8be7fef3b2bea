// Running a routine's check once when a bot saves the routine, and saying
// in words what a due run would do with its result.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/routines/routine_check_then_start.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::routines {

inline constexpr std::string_view check_failed_verdict =
    "The check failed when it ran just now; a failing check starts each run with its error, so fix it.";
inline constexpr std::string_view check_found_verdict =
    "The check ran just now and found something, so a due run would start with it.";
inline constexpr std::string_view check_empty_verdict =
    "The check ran just now and returned nothing, so a due run would be skipped.";
inline constexpr std::string_view check_stopped_text = "Stopped before the check ran.";
// How often the trial tries again while a scheduled run holds the routine.
inline constexpr std::chrono::milliseconds check_claim_retry{250};

// "\n\n{verdict}\n{run text}". Waits while a run of the routine is under
// way; the trial then counts as the routine's latest run. A cancel while
// waiting gives the failure verdict and "Stopped before the check ran.",
// with nothing stamped.
Task<std::string> test_routine_check(app::App& app, roster::Routine routine, CancellationToken cancel,
                                     RoutineCheck check);

// The verdict and the run's text, as above.
std::string check_verdict(const roster::CheckReport& report, std::string_view run_text);

}  // namespace zelto::routines
