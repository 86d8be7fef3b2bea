/*
 * Starts bash children under a confinement and reports the outcome: whether such a child runs at
 * all, or what a command printed.
 */
#include "base/tests/support/confined_child.hpp"

#include "base/src/process/child_process.hpp"
#include "base/tests/support/bash_child.hpp"

namespace zelto::testing {

bool children_confine_themselves() {
  process::SpawnOptions options = bash_options("true");
  options.confinement = process::Confinement{};
  Result<process::ChildProcess> child = process::spawn_blocking(options);
  if (!child) return false;
  const std::optional<process::ExitStatus> status = wait_for_child(*child);
  return status && status->code == 0;
}

std::string run_confined(const std::string& command, const process::Confinement& confinement,
                         const std::string& working_dir) {
  process::SpawnOptions options = bash_options(command);
  options.working_dir = working_dir;
  options.confinement = confinement;
  Result<process::ChildProcess> child = process::spawn_blocking(options);
  if (!child) return "not started: " + child.error().full_text();
  // Read before the wait: a child that fills the pipe would block in its write and never end. Its
  // exit status is dropped.
  std::string out = read_to_end(child->stdout_pipe().get());
  wait_for_child(*child);
  return out;
}

}  // namespace zelto::testing
