// What a turn reaches beyond the App, each through a binding a test can
// replace: the files of the chat's attachments (the relay, the files
// folder), the bot's memory files, what the turn leaves outside the chat (a
// push notice through the relay, the daily log) and the run of a routine's
// check script. A turn fills none of them in: its caller gives each.
#pragma once

#include <memory>

#include "runner/src/bots/routines/routine_check_then_start.hpp"
#include "runner/src/bots/runner_tools/memory_operations.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/bots/turn/turn_aftermath.hpp"

namespace zelto::turn {

struct TurnDependencies {
  std::shared_ptr<AttachmentFiles> attachment_files;
  // The memory tools' file operations, and the flush's before a compaction.
  std::shared_ptr<runner_tools::MemoryOperations> memory;
  std::shared_ptr<TurnAftermath> aftermath;
  // A routine run's own check, and the routines tool's trial of one.
  routines::RoutineCheck routine_check;
};

// This build's: attachments from the relay and the files folder, the memory
// files as the memory subsystem edits them, the push notice and the daily
// log, and checks run with only the looking file tools.
TurnDependencies runner_turn_dependencies();

}  // namespace zelto::turn
