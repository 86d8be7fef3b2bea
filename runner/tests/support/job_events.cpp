/*
 * Filters the fixture's pending events by their JSON text; the match needs no space after the
 * colon.
 */
#include "runner/tests/support/job_events.hpp"

namespace zelto::testing {

std::vector<std::string> take_job_events(AppFixture& fixture) {
  std::vector<std::string> jobs;
  for (std::string& text : fixture.take_events()) {
    if (text.find("\"event\":\"job.") != std::string::npos) jobs.push_back(std::move(text));
  }
  return jobs;
}

}  // namespace zelto::testing
