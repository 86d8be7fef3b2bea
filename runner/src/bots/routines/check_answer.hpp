// What one run of a routine's check gives back: the run's whole text, as
// the bot would see the script's result, beside the report that decides
// the routine's run.
#pragma once

#include <string>

#include "runner/src/state/records/roster/job.hpp"

namespace zelto::routines {

struct CheckAnswer {
  // The script result's text, uncut; the error when the check could not
  // start; empty for a routine without a check.
  std::string text;
  roster::CheckReport report;

  friend bool operator==(const CheckAnswer&, const CheckAnswer&) = default;
};

}  // namespace zelto::routines
