// How one job ended, as the job machinery, routines and other Runners see it.
#pragma once

#include <cstdint>
#include <string_view>

#include "runner/src/state/records/roster/job.hpp"

namespace zelto::jobs {

// sent: the bot wrote an answer; pass: it let the turn go (group rounds
// allow it); error: the turn failed, was cancelled or skipped, or no result
// came.
enum class JobOutcome : std::uint8_t { sent, pass, error };

// "sent", "pass", "error": a routine's last_outcome and a JobResult's
// outcome.
constexpr std::string_view job_outcome_text(JobOutcome outcome) {
  switch (outcome) {
    case JobOutcome::sent: return roster::job_outcome_sent;
    case JobOutcome::pass: return roster::job_outcome_pass;
    case JobOutcome::error: break;
  }
  return roster::job_outcome_error;
}

// "sent" and "pass" read as themselves; any other text is an error.
constexpr JobOutcome read_job_outcome(std::string_view text) {
  if (text == roster::job_outcome_sent) return JobOutcome::sent;
  if (text == roster::job_outcome_pass) return JobOutcome::pass;
  return JobOutcome::error;
}

}  // namespace zelto::jobs
