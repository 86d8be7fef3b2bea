// routines.create, routines.update, routines.delete, routines.run and
// routines.describe: a bot's scheduled prompts. The roster changes here
// and is never forwarded; a run started now runs on the bot's Runner.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::bot_api {

// {routine}: the new routine's view.
Result<json::Value> routines_create(app::App& app, const json::Value& params, RoutineServices& routines);
// {routine}: the view after the edit (when name, schedule or prompt is
// given) and the switch (when enabled is a boolean). A failed switch is
// answered although the edit before it stays.
Result<json::Value> routines_update(app::App& app, const json::Value& params, RoutineServices& routines);
// null.
Result<json::Value> routines_delete(app::App& app, const json::Value& params, RoutineServices& routines);
// null; the run's progress arrives as events.
Task<Result<json::Value>> routines_run(std::shared_ptr<app::App> app, json::Value params, RoutineServices& routines);
// {schedule, text, next_run_at}: the stored form, the words and the next
// due time after now (whole seconds, or null). Changes nothing.
Result<json::Value> routines_describe(app::App& app, const json::Value& params);

}  // namespace zelto::bot_api
