#include "runner/src/bots/turn/turn_aftermath.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include <boost/asio/this_coro.hpp>
#include "base/src/base/log.hpp"
#include "runner/src/bots/runner_tools/memory_writes.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/jobs/unfinished_replies.hpp"
#include "runner/src/bots/runner_tools/runner_tool_records.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/bots/turn/turn_setup.hpp"
#include "runner/src/bots/turn/turn_texts.hpp"
#include "runner/src/devices/push/notice_delivery.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/memory/memory_file_locks.hpp"

namespace zelto::turn {

namespace {

class PushNoticeAndDailyLog final : public TurnAftermath {
 public:
  explicit PushNoticeAndDailyLog(std::shared_ptr<runner_tools::MemoryOperations> memory)
      : memory_(std::move(memory)) {}

  bool push_notice_wanted(app::App& app, const chat::Chat& chat) override {
    return push::message_push_worthy(app, chat.meta.id, std::nullopt);
  }

  Task<void> send_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                              std::string_view text) override {
    push::send_worthy_push_notice(std::move(app), chat, bot, text, std::nullopt,
                                  co_await boost::asio::this_coro::executor);
  }

  Result<memory::AppendedLine> append_daily_log(app::App& app, const std::filesystem::path& memory_folder,
                                                std::string_view entry, std::string_view place) override {
    // Without its folder the line would land beside the process.
    if (memory_folder.empty()) return fail("the bot has no memory folder");
    const runner_tools::MemoryWriter writer{*memory_, memory::room(app), memory_folder};
    auto logged = runner_tools::append_daily_log(writer, entry, place, app::clock(app).wall_millis() / 1000);
    if (!logged.ok()) return fail(logged.error().message);
    return std::move((*logged).unflushed);
  }

 private:
  std::shared_ptr<runner_tools::MemoryOperations> memory_;
};

struct TurnFactsAtEnd {
  bool replied = false;
  bool failed = false;
  bool end_noted = false;
  bool push_wanted = false;
  std::optional<std::string> error;
  std::optional<std::string> last_reply;
  std::vector<std::string> tools_used;
};

// The line is in the file already, which outlives a killed process; the
// disk's flush is no part of the turn's end.
Task<void> flush_daily_log(memory::AppendedLine line) {
  const Status flushed = co_await run_blocking([&] { return memory::flush_appended_line(line); });
  if (!flushed) log::warn(turn_log_target, "flushing the daily log", {{"error", flushed.error()}});
}

}  // namespace

std::string reply_failed_text(std::string_view error) { return "Reply failed: " + std::string(error); }

std::shared_ptr<TurnAftermath> push_notice_and_daily_log(std::shared_ptr<runner_tools::MemoryOperations> memory) {
  return std::make_shared<PushNoticeAndDailyLog>(std::move(memory));
}

Task<jobs::JobOutcome> finish_turn(const TurnSetup& setup, const SharedTurnProgress& progress, bool loop_failed,
                                   const std::filesystem::path& memory_folder, TurnAftermath& aftermath) {
  app::App& app = *setup.app;
  std::vector<chat::Message> unstored;
  std::optional<memory::AppendedLine> unflushed;
  // One trip to the blocking pool: the reply's last messages and cards go
  // to the store, then the turn's line to the daily log (file work, and a
  // wait for the log's lock), whether a push notice is wanted, and, once
  // every message is stored, the job's end (job.finished goes out).
  const TurnFactsAtEnd facts = co_await run_blocking([&] {
    TurnFactsAtEnd at_end = progress->with_lock([&](TurnProgress& state) {
      finish_turn_messages(state);
      unstored = std::exchange(state.unstored, {});
      return TurnFactsAtEnd{state.replied, state.failed, state.end_noted, false,
                            state.error, state.last_reply, state.tools_used};
    });
    if ((at_end.failed && at_end.error) || (at_end.replied && at_end.last_reply)) {
      at_end.push_wanted = aftermath.push_notice_wanted(app, setup.chat);
    }
    // Its last reply took the turn's note with it unless more came after.
    if (unstored.empty() && !at_end.end_noted) jobs::note_turn_ended(app, setup.job.id);
    const bool turn_failed = !at_end.replied && (loop_failed || at_end.failed);
    if (auto entry = summarize_turn(at_end.last_reply.value_or(std::string()), at_end.tools_used, turn_failed)) {
      const std::string place = setup.routine ? "routine \"" + setup.routine->name + "\""
                                              : "in " + runner_tools::describe_chat_place(app, setup.chat);
      Result<memory::AppendedLine> logged = aftermath.append_daily_log(app, memory_folder, *entry, place);
      if (!logged) {
        log::warn(turn_log_target, "writing the turn to the daily log", {{"error", logged.error()}});
      } else if (logged->file.valid()) {
        unflushed = std::move(*logged);
      }
    }
    if (unstored.empty()) jobs::finish_job(app, setup.job.id);
    return at_end;
  });
  const auto executor = co_await boost::asio::this_coro::executor;
  if (unflushed) spawn_detached(executor, flush_daily_log(std::move(*unflushed)));
  if (!unstored.empty()) {
    // On its own: the chat's next turn does not wait for the disk.
    spawn_detached(executor, store_unstored_messages(setup.app, setup.job.id, std::move(unstored)));
  }

  jobs::JobOutcome outcome = jobs::JobOutcome::pass;
  if (facts.replied) {
    outcome = jobs::JobOutcome::sent;
  } else if (loop_failed || facts.failed) {
    outcome = jobs::JobOutcome::error;
  }

  std::optional<std::string> notice;
  if (facts.failed && facts.error) {
    notice = reply_failed_text(*facts.error);
  } else if (facts.replied && facts.last_reply) {
    notice = *facts.last_reply;
  }
  if (notice && facts.push_wanted) co_await aftermath.send_push_notice(setup.app, setup.chat, setup.bot, *notice);
  co_return outcome;
}

}  // namespace zelto::turn
