/*
 * Finds out by trial whether this computer can confine a command: it starts `true` under each
 * mechanism in turn and takes a clean exit as proof. The probe tries the child's own confinement
 * first and bubblewrap second, and its result can be turned into text or into a plain yes or no.
 * That yes or no is kept in an atomic in the app's command-run room, so later questions start no
 * process.
 */
#include "runner/src/bots/local_review/confinement_support.hpp"

#include "agent/src/tools/command_confinement.hpp"
#include "agent/src/tools/login_shell.hpp"
#include "base/src/process/child_process.hpp"
#include "runner/src/state/command_runs/command_run_registry.hpp"

namespace zelto::local_review {
namespace {

// Values of the room's atomic: on probe_unknown the probe runs, while the other two are answers
// returned as they stand.
constexpr std::uint8_t probe_unknown = 0;
constexpr std::uint8_t probe_available = 1;
constexpr std::uint8_t probe_missing = 2;

// Whether `options` starts and ends with 0.
Task<bool> runs_true(process::SpawnOptions options) {
  options.environment = process::Environment::inherited();
  Result<process::ChildProcess> child = co_await process::spawn(std::move(options));
  // A program that cannot be started counts as a plain no, as does a missing exit status below, so
  // callers see no error.
  if (!child) co_return false;
  const std::optional<process::ExitStatus> status = co_await child->wait();
  co_return status && status->code == 0;
}

}  // namespace

std::string_view confinement_text(ConfinementMechanism mechanism) {
  switch (mechanism) {
    case ConfinementMechanism::in_child:
      return confinement_in_child_text;
    case ConfinementMechanism::bubblewrap:
      return confinement_bubblewrap_text;
    case ConfinementMechanism::none:
      break;
  }
  return confinement_unavailable_text;
}

Task<ConfinementMechanism> probe_command_confinement() {
  std::shared_ptr<const tools::EnvPairs> login_env = co_await tools::login_shell_env();
  const std::string true_program = tools::find_on_path("true", *login_env);
  // A result without a slash counts as not found; the in-child trial is then skipped and
  // bubblewrap still gets its turn.
  if (true_program.find('/') != std::string::npos) {
    process::SpawnOptions options;
    options.program = true_program;
    options.working_dir = "/";
    // A default confinement names no places, so the trial shows only whether the mechanism starts.
    options.confinement = tools::CommandConfinement{};
    if (co_await runs_true(std::move(options))) co_return ConfinementMechanism::in_child;
  }
  std::string bubblewrap = tools::find_on_path(tools::confinement_program, *login_env);
  if (bubblewrap.find('/') == std::string::npos) co_return ConfinementMechanism::none;
  process::SpawnOptions options;
  options.program = "true";
  options.working_dir = "/";
  // As bubblewrap makes the mounts, which it can wherever it starts (a
  // command's start tries the child's own arrangement first).
  co_return co_await runs_true(tools::under_bubblewrap(std::move(options), {}, std::move(bubblewrap),
                                                       tools::BubblewrapMounts::made_by_bubblewrap))
      ? ConfinementMechanism::bubblewrap
      : ConfinementMechanism::none;
}

// A no is remembered like a yes. Callers that overlap before the first store each run their own
// probe, and the last store stands.
Task<bool> command_confinement_available(app::App& app) {
  const std::uint8_t known = command_runs::room(app).confinement.load(std::memory_order_acquire);
  if (known != probe_unknown) co_return known == probe_available;
  const bool available = co_await probe_command_confinement() != ConfinementMechanism::none;
  command_runs::room(app).confinement.store(available ? probe_available : probe_missing, std::memory_order_release);
  co_return available;
}

}  // namespace zelto::local_review
