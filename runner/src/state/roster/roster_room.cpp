/*
 * Builds the App's roster room and hands out references to it and its two services. The room owns
 * both services for its whole life, and the accessors dereference them untested, so neither may be
 * null.
 */
#include "runner/src/state/roster/roster_room.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/roster/schedule_service.hpp"

namespace zelto::roster {

RosterRoom::RosterRoom(Settings settings, RosterState state, std::unique_ptr<RunnerViews> views,
                       std::unique_ptr<ScheduleService> schedules)
    : settings(std::move(settings)),
      state(std::move(state)),
      views(std::move(views)),
      schedules(std::move(schedules)) {}

// Defined here because deleting the unique_ptr members needs the complete service types.
RosterRoom::~RosterRoom() = default;

ScheduleService& schedule_service(const app::App& app) { return *roster::room(app).schedules; }

RunnerViews& runner_views(const app::App& app) { return *roster::room(app).views; }

RosterRoom& room(app::App& app) { return app.roster; }
const RosterRoom& room(const app::App& app) { return app.roster; }

}  // namespace zelto::roster
