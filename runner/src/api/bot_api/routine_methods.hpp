// routines.create, routines.update, routines.delete, routines.run and
// routines.describe: a bot's scheduled prompts. The roster changes here
// and is never forwarded; a run started now runs on the bot's Runner.
#pragma once

#include <memory>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/bots/routines/routine_operations.hpp"

namespace zelto::bot_api {

// {routine}: the new routine's view.
Result<json::Value> routines_create(app::App& app, const json::Value& params, routines::RoutineServices& services);
// {routine}: the view after the edit (when name, schedule or prompt is
// given) and the switch (when enabled is a boolean). A failed switch is
// answered although the edit before it stays.
Result<json::Value> routines_update(app::App& app, const json::Value& params, routines::RoutineServices& services);
// null.
Result<json::Value> routines_delete(app::App& app, const json::Value& params, routines::RoutineServices& services);
// null; the run's progress arrives as events.
Task<Result<json::Value>> routines_run(std::shared_ptr<app::App> app, json::Value params, routines::RoutineServices& services);
// {schedule, text, next_run_at}: the stored form, the words and the next
// due time after now (whole seconds, or null). Changes nothing.
Result<json::Value> routines_describe(app::App& app, const json::Value& params);

// routines.create, routines.update, routines.delete, routines.run and
// routines.describe over `services`.
std::vector<local_api::MethodEntry> routine_methods(
    std::shared_ptr<routines::RoutineServices> services = std::make_shared<routines::AppRoutineServices>());

}  // namespace zelto::bot_api
