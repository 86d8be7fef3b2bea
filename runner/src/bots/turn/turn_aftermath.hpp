// A turn's last stage, once its agent loop is over: nothing of it is left
// streaming or running in the chat, the job's outcome, and what it leaves
// outside the chat: a push notice that wakes the user's other Devices
// through the relay, and the turn's line in the bot's daily log.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/bots/memory/markdown_file.hpp"
#include "runner/src/bots/runner_tools/memory_operations.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/src/state/jobs/job_outcome.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

struct TurnSetup;

// "Reply failed: {error}"
std::string reply_failed_text(std::string_view error);

// What the turn leaves outside the chat. A test stands in for the relay
// that carries the notice and for a daily log that cannot be written.
class TurnAftermath {
 public:
  virtual ~TurnAftermath() = default;
  // Whether the user's other Devices are to be woken about the chat now;
  // called on the blocking pool.
  virtual bool push_notice_wanted(app::App& app, const chat::Chat& chat) = 0;
  // Wakes the user's other Devices with the reply (or its failure), once
  // push_notice_wanted said yes.
  virtual Task<void> send_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                                      std::string_view text) = 0;
  // Appends the entry to the bot's daily log of today; what it gives is
  // flushed to disk once the turn has ended.
  virtual Result<memory::AppendedLine> append_daily_log(app::App& app, const std::filesystem::path& memory_folder,
                                                        std::string_view entry, std::string_view place) = 0;
};

// The push notice through the relay, and the daily log in the bot's memory
// folder written with `memory`.
std::shared_ptr<TurnAftermath> push_notice_and_daily_log(std::shared_ptr<runner_tools::MemoryOperations> memory);

// After the agent loop, whatever its outcome: the turn's messages finished
// (finish_turn_messages), the turn's summary line in the daily log in
// `memory_folder` (a failure there is logged), whether a push notice is
// wanted and, when every message of the turn is stored, the job's end in
// the registry (finish_job), in one trip to the blocking pool; then "sent"
// when the bot
// replied, "error" when the loop refused its input or the last reply
// failed, else "pass". A failure or a reply goes out as a push notice when
// wanted. The line is in the file before this returns; its
// flush to disk comes after, on its own, so the turn's end waits for no
// disk.
Task<jobs::JobOutcome> finish_turn(const TurnSetup& setup, const SharedTurnProgress& progress, bool loop_failed,
                                   const std::filesystem::path& memory_folder, TurnAftermath& aftermath);

}  // namespace zelto::turn
