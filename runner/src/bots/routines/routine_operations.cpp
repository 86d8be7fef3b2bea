/*
 * Checks and carries out what users and bots ask of routines: creating, editing, deleting, running
 * at once and previewing a schedule. Texts are cleaned and schedules parsed before anything is
 * handed to the roster functions that store them, and the first failure is returned as the answer.
 * Runs take two steps: start_routine_run only fills in a job, and the caller then passes it on to
 * the jobs code. The AppRoutineServices methods forward to the free functions of the same names.
 */
#include "runner/src/bots/routines/routine_operations.hpp"

#include <cmath>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/routines/routine_texts.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/jobs.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chats.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/write_check.hpp"

namespace zelto::routines {
namespace {

// The seconds are rounded down, so 12.9 gives 12, and a clock at or below zero gives 0.
std::int64_t whole_seconds_now(app::App& app) {
  const double seconds = app::clock(app).wall_seconds();
  return static_cast<std::int64_t>(seconds > 0 ? std::floor(seconds) : 0);
}

// The emptiness test follows the trim, so a prompt of nothing but white space fails like an empty
// one.
Result<std::string> clean_prompt(std::string_view prompt) {
  const std::string_view trimmed = text::trim_unicode(prompt);
  if (trimmed.empty()) return fail(std::string(no_prompt_text));
  return std::string(trimmed);
}

}  // namespace

std::string routine_running_text(std::string_view name) { return std::string(name) + " is running right now."; }

// The order of the checks decides which error is reported when several apply: name, prompt, check,
// schedule, bot, limit, then a taken name. The routine is handed to the roster only in the last
// step, so a failed check stores nothing.
Result<roster::Routine> create_routine(app::App& app, const NewRoutine& routine) {
  const std::string name = ZELTO_TRY(clean_routine_name(routine.name));
  const std::string prompt = ZELTO_TRY(clean_prompt(routine.prompt));
  std::optional<std::string> check;
  // A given check can still clean to none, in which case the routine is made without one.
  if (routine.check) check = ZELTO_TRY(clean_routine_text(*routine.check));
  const roster::Schedule schedule = ZELTO_TRY(roster::schedule_service(app).parse_schedule(routine.schedule));
  if (!roster::find_bot(app, routine.bot_id)) return fail("Unknown bot");
  const std::vector<roster::Routine> own = roster::routines_for_bot(app, routine.bot_id);
  if (own.size() >= roster::max_routines_per_bot) return fail(std::string(roster::routine_limit_text));
  for (const roster::Routine& r : own) {
    // "Daily Report" and "daily report" clash, but only ASCII letters are folded, so names that
    // differ in the case of an accented letter count as different.
    if (text::equal_ignoring_ascii_case(r.name, name)) return fail(roster::routine_name_taken_text(name));
  }
  roster::Routine made;
  made.bot_id = routine.bot_id;
  made.name = name;
  made.prompt = prompt;
  // The parsed schedule is written back in its canonical form, so the stored text can differ from
  // what was typed.
  made.schedule = roster::canonical_schedule_text(schedule);
  made.check = std::move(check);
  made.is_enabled = routine.enabled;
  roster::set_routine_writer(made, routine.writer);
  made.enabled_by_bot = routine.writer.bot_id;
  const double now = app::clock(app).wall_seconds();
  // One clock reading serves both fields, so a new routine's two times are equal.
  made.created_at = now;
  made.enabled_at = now;
  return roster::add_routine(app, std::move(made));
}

// Only the fields present in the change are put into the edit. All of them are checked before
// apply_routine_edit, so one bad field keeps the good ones from being applied as well.
Result<roster::Routine> edit_routine(app::App& app, std::string_view routine_id,
                                     const RoutineChange& change) {
  const auto routine = roster::find_routine(app, routine_id);
  if (!routine) return fail(std::string(roster::unknown_routine_text));
  roster::RoutineEdit edit;
  if (change.name) {
    edit.name = ZELTO_TRY(clean_routine_name(*change.name));
    for (const roster::Routine& r : roster::routines_for_bot(app, routine->bot_id)) {
      // The routine's own entry is skipped, so a rename that only changes the case of its name
      // goes through.
      if (r.id != routine->id && text::equal_ignoring_ascii_case(r.name, *edit.name)) {
        return fail(roster::routine_rename_taken_text(*edit.name));
      }
    }
  }
  if (change.schedule) edit.schedule = ZELTO_TRY(roster::schedule_service(app).parse_schedule(*change.schedule));
  // A blank prompt counts as no change here, unlike in create_routine, where it is an error.
  if (change.prompt && !text::trim_unicode(*change.prompt).empty()) {
    edit.prompt = std::string(text::trim_unicode(*change.prompt));
  }
  if (change.check) {
    edit.check = ZELTO_TRY(clean_routine_text(*change.check));
    // A check that cleans to none asks for removal, while a change without a check leaves the
    // stored one alone.
    edit.remove_check = !edit.check;
  }
  // This tests change.check, not edit.check, because removing a check leaves edit.check empty and
  // is still a change. A change with nothing but a blank prompt ends here.
  if (!edit.name && !edit.schedule && !edit.prompt && !change.check) return fail(std::string(nothing_to_change_text));
  edit.writer = change.writer;
  return roster::apply_routine_edit(app, routine_id, edit);
}

Status delete_routine_for_request(app::App& app, std::string_view routine_id) {
  return roster::delete_routine(app, routine_id);
}

// Despite its name this starts nothing: it makes sure the direct chat exists and returns a job
// that the caller must dispatch. Both callers, here and after a check, run it inside run_blocking.
Result<roster::Job> start_routine_run(app::App& app, const roster::Routine& routine) {
  const chat::Chat chat = ZELTO_TRY(roster::ensure_direct_chat(app, routine.bot_id, std::nullopt));
  roster::Job job;
  job.id = "job-" + random_uuid();
  job.chat_id = chat.meta.id;
  job.bot_id = routine.bot_id;
  job.kind = std::string(roster::job_kind_routine);
  job.routine_id = routine.id;
  // Without a device id the job is still made, with an empty requester.
  job.requested_by = identity::this_device_id(app).value_or("");
  job.created_at = app::clock(app).wall_seconds();
  return job;
}

Task<Status> run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) {
  const auto routine = roster::find_routine(*app, routine_id);
  if (!routine) co_return fail(std::string(roster::unknown_routine_text));
  // A run asked for by hand is refused while another one is under way; it is not queued. The
  // routine's check is not run here and its enabled state is not looked at.
  if (roster::is_routine_running(*app, routine->id)) co_return fail(routine_running_text(routine->name));
  // The run writes its transcript and daily log, or its job for another
  // Device, after the answer: a store that takes no writes now fails the
  // call instead of a run that leaves nothing.
  auto started = co_await run_blocking([&]() -> Result<roster::Job> {
    ZELTO_TRY_STATUS(store::check_store_writes(app::store(*app)));
    return start_routine_run(*app, *routine);
  });
  ZELTO_CO_TRY(roster::Job job, std::move(started));
  // Success means that the job was handed over, not that the routine's work went well.
  co_await jobs::dispatch_job(app, std::move(job));
  co_return ok_status();
}

Result<json::Value> preview_schedule(app::App& app, std::string_view text) {
  const roster::Schedule schedule = ZELTO_TRY(roster::schedule_service(app).parse_schedule(text));
  const auto next = roster::schedule_service(app).next_schedule_time(schedule, whole_seconds_now(app));
  json::Object answer;
  answer.set("schedule", roster::canonical_schedule_text(schedule));
  answer.set("text", roster::schedule_service(app).describe_schedule(schedule));
  // The key is set even when the schedule has no next time, with a default json::Value in place of
  // the number.
  answer.set("next_run_at", next ? json::Value(*next) : json::Value());
  return json::Value(std::move(answer));
}

Result<roster::Routine> AppRoutineServices::create_routine(app::App& app, const NewRoutine& routine) {
  // The routines:: prefix is needed: the bare name would find this method itself and call it
  // without end. The same holds for the three methods below.
  return routines::create_routine(app, routine);
}

Result<roster::Routine> AppRoutineServices::edit_routine(app::App& app, std::string_view routine_id,
                                                         const RoutineChange& change) {
  return routines::edit_routine(app, routine_id, change);
}

Status AppRoutineServices::delete_routine_for_request(app::App& app, std::string_view routine_id) {
  return routines::delete_routine_for_request(app, routine_id);
}

Task<Status> AppRoutineServices::run_routine_now(std::shared_ptr<app::App> app, std::string routine_id) {
  return routines::run_routine_now(std::move(app), std::move(routine_id));
}

}  // namespace zelto::routines
