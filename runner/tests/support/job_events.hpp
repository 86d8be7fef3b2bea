// The job.* events a test's App sent, for the tests of the job machinery.
#pragma once

#include <string>
#include <vector>

#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

// The JSON texts of the job.started, job.finished, job.thinking and
// job.retry events since the last take; other events are dropped.
std::vector<std::string> take_job_events(AppFixture& fixture);

}  // namespace zelto::testing
