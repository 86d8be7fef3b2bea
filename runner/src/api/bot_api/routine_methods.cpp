#include "runner/src/api/bot_api/routine_methods.hpp"

#include "runner/src/bots/routines/routine_operations.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::bot_api {
namespace {

using api_params::find_param;
using api_params::optional_string_param;
using api_params::require_string_param;

// A raw string member: any JSON string, the empty one included.
std::optional<std::string> raw_string_param(const json::Value& params, std::string_view key) {
  const json::Value* member = find_param(params, key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

json::Value routine_answer(app::App& app, const roster::Routine& routine) {
  json::Object answer;
  answer.set("routine", roster::routine_view(app, routine));
  return json::Value(std::move(answer));
}

}  // namespace

Result<json::Value> routines_create(app::App& app, const json::Value& params, RoutineServices& routines) {
  NewRoutine routine;
  routine.bot_id = ZELTO_TRY(require_string_param(params, "bot_id"));
  routine.name = ZELTO_TRY(require_string_param(params, "name"));
  routine.schedule = ZELTO_TRY(require_string_param(params, "schedule"));
  routine.prompt = raw_string_param(params, "prompt").value_or("");
  const json::Value* enabled = find_param(params, "enabled");
  routine.enabled = !(enabled != nullptr && enabled->is_bool() && !enabled->as_bool());
  const roster::Routine created = ZELTO_TRY(routines.create_routine(app, routine));
  return routine_answer(app, created);
}

Result<json::Value> routines_update(app::App& app, const json::Value& params, RoutineServices& routines) {
  const std::string id = ZELTO_TRY(require_string_param(params, "id"));
  auto routine = roster::find_routine(app, id);
  if (!routine) return fail(std::string(roster::unknown_routine_text));
  const bool edits = find_param(params, "name") != nullptr || find_param(params, "schedule") != nullptr ||
                     find_param(params, "prompt") != nullptr;
  if (edits) {
    RoutineChange change;
    change.name = optional_string_param(params, "name");
    change.schedule = optional_string_param(params, "schedule");
    change.prompt = raw_string_param(params, "prompt");
    routine = ZELTO_TRY(routines.edit_routine(app, id, change));
  }
  if (const json::Value* enabled = find_param(params, "enabled"); enabled != nullptr && enabled->is_bool()) {
    routine = ZELTO_TRY(roster::set_routine_enabled(app, id, enabled->as_bool()));
  }
  return routine_answer(app, *routine);
}

Result<json::Value> routines_delete(app::App& app, const json::Value& params, RoutineServices& routines) {
  const std::string id = ZELTO_TRY(require_string_param(params, "id"));
  ZELTO_TRY_STATUS(routines.delete_routine_for_request(app, id));
  return json::Value();
}

Task<Result<json::Value>> routines_run(std::shared_ptr<app::App> app, json::Value params, RoutineServices& routines) {
  ZELTO_CO_TRY(std::string id, require_string_param(params, "id"));
  const Status started = co_await routines.run_routine_now(std::move(app), std::move(id));
  if (!started.ok()) co_return fail(started.error());
  co_return json::Value();
}

Result<json::Value> routines_describe(app::App& app, const json::Value& params) {
  const std::string text = ZELTO_TRY(require_string_param(params, "schedule"));
  return routines::preview_schedule(app, text);
}

}  // namespace zelto::bot_api
