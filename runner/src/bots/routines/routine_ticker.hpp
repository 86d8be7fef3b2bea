// The routine ticker of `serve`: every 30 seconds it starts the routines of
// this Runner's bots that are due, or pauses them when nobody has been
// around for a week.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include <boost/asio/any_io_executor.hpp>

#include "base/src/base/async/task.hpp"
#include "runner/src/bots/routines/routine_check_then_start.hpp"

namespace zelto::app {
class App;
}

namespace zelto::routines {

inline constexpr std::chrono::seconds routine_tick_period{30};
// Seven days without a message from the user or a routine switched on.
inline constexpr std::int64_t routine_absence_limit = 604'800;

// One pass; waits on nothing. Jobs and checks start as detached tasks on
// `executor`.
void run_due_routines(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                      const RoutineCheck& check);

// Forever: sleep a period, then one pass. The first pass comes one period
// after the start.
Task<void> tick_routines(std::shared_ptr<app::App> app, RoutineCheck check);

}  // namespace zelto::routines
