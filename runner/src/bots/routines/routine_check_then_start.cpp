/*
 * Runs a due routine's check and starts a local job only when the report holds a find or an error.
 * The caller must already hold the routine's mark; HeldMark gives it up as soon as the check ends,
 * before the routine is read again and a job is made. The report travels on the job, so the run
 * knows why it was started.
 */
#include "runner/src/bots/routines/routine_check_then_start.hpp"

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/roster/routines.hpp"

namespace zelto::routines {
namespace {

// Takes over a mark the caller already holds and stamps the run when it
// ends, however the task ends.
class HeldMark {
 public:
  HeldMark(app::App& app, std::string routine_id) : app_(app), routine_id_(std::move(routine_id)) {}
  ~HeldMark() { roster::stamp_routine_run(app_, routine_id_); }
  HeldMark(const HeldMark&) = delete;
  HeldMark& operator=(const HeldMark&) = delete;

 private:
  app::App& app_;
  std::string routine_id_;
};

}  // namespace

Task<void> run_routine_check_then_start(std::shared_ptr<app::App> app, roster::Routine routine, RoutineCheck check) {
  roster::CheckReport report;
  {
    const HeldMark mark(*app, routine.id);
    report = (co_await check(*app, routine, CancellationToken())).report;
  }
  // The check can take minutes, so the routine passed in may be out of date: if it was deleted,
  // switched off or given another check meanwhile, the report is dropped.
  const auto now = roster::find_routine(*app, routine.id);
  if (!now || !now->is_enabled || now->check != routine.check) co_return;
  if (report.found.empty() && !report.error) co_return;
  auto job = co_await run_blocking([&] {
    (void)roster::set_routine_last_run(*app, routine.id);
    return start_routine_run(*app, *now);
  });
  if (!job.ok()) {
    log::warn("zelto::routines", "starting a routine its check called for",
              {{"routine", routine.id}, {"error", job.error().message()}});
    co_return;
  }
  // The report has to be set before the job is moved into start_local_job.
  job->check = std::move(report);
  co_await jobs::start_local_job(app, std::move(*job), std::nullopt);
}

}  // namespace zelto::routines
