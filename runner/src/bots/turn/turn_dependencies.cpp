/*
 * Builds the bindings a running turn uses, with one memory object shared between the memory
 * operations and what the turn leaves behind.
 */
#include "runner/src/bots/turn/turn_dependencies.hpp"

#include <utility>

#include "runner/src/bots/routines/routine_check_run.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"

namespace zelto::turn {

TurnDependencies runner_turn_dependencies() {
  auto memory = std::make_shared<runner_tools::MemoryFileOperations>();
  // Passes a copy of the pointer, so it has to come before the return moves memory away.
  auto aftermath = push_notice_and_daily_log(memory);
  return TurnDependencies{
      relay_attachment_files(), std::move(memory), std::move(aftermath),
      [](app::App& app, const roster::Routine& routine, CancellationToken cancel) {
        return routines::run_routine_check(app, routine, std::move(cancel));
      }};
}

}  // namespace zelto::turn
