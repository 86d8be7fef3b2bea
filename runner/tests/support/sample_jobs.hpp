// A plain job as a Device makes one, for the sealing and signing tests.
#pragma once

#include <string>

#include "runner/src/state/records/roster/job.hpp"

namespace zelto::testing {

// A "turn" job in "chat-1" for "bot-1", made by `requested_by`, unsigned.
roster::Job sample_job(std::string requested_by);

}  // namespace zelto::testing
