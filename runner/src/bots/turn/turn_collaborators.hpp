// What a turn takes from the parts of the Runner that prepare its input,
// compact chats, notify the user and keep the bot's daily log. Each is a
// small interface with this build's binding; tests hand fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/tool/tool.hpp"
#include "runner/src/bots/turn/turn_preparation.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/src/bots/turn/turn_run_services.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/chat/message.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

// What the turn knows when it asks for its input.
struct TurnSetup {
  std::shared_ptr<app::App> app;
  roster::Job job;
  roster::Bot bot;
  chat::Chat chat;  // read again after each change of the transcript
  std::optional<roster::Routine> routine;
  std::shared_ptr<const agent::Provider> provider;
  std::uint64_t context_window = 0;  // 0 when the provider gives no model info
  std::filesystem::path working_folder;
  // The routine notice of a routine run, else the job's trigger message.
  std::optional<std::string> anchor_message_id;
  // Where a direct chat's steering messages arrive while the turn runs.
  std::shared_ptr<Receiver<chat::Message>> steering;
  CancellationToken cancel;
};

// What the agent loop runs with.
struct TurnInput {
  agent::SharedText system_prompt;
  std::vector<std::shared_ptr<const agent::Tool>> tools;
  std::vector<agent::AgentMessage> messages;
  std::vector<std::uint64_t> turn_starts;
  std::shared_ptr<agent::AgentHooks> hooks;  // null: no hooks
  ToolCatalogLabel catalog;
  std::filesystem::path memory_folder;  // where the bot's daily log lives
  // The texts after the transcript, kept for a rebuilt context.
  std::optional<std::string> recent_chats_note;
  std::optional<std::string> turn_prompt;
  std::optional<std::string> setup_text;
};

// The system prompt, tools, context and notes of a turn.
class TurnInputs {
 public:
  virtual ~TurnInputs() = default;
  // The bot's working folder; none when it has none that may be created.
  virtual std::optional<std::filesystem::path> working_folder(app::App& app, const roster::Bot& bot) = 0;
  // Attachments, prompt, tools, context (with the compaction before the
  // turn), steering promotion, the routine-check prefix, notes, hooks.
  virtual Task<TurnInput> prepare(app::App& app, TurnSetup& setup) = 0;
  // After an overflow was compacted: the context rebuilt from `setup.chat`
  // with the notes of `before`.
  virtual TurnInput rebuild(app::App& app, const TurnSetup& setup, const TurnInput& before) = 0;
};

// What the turn leaves behind: the push notice and the daily-log line.
class TurnAftermath {
 public:
  virtual ~TurnAftermath() = default;
  // Wakes the user's other Devices with the reply (or its failure).
  virtual Task<void> send_push_notice(std::shared_ptr<app::App> app, const chat::Chat& chat, const roster::Bot& bot,
                                      std::string_view text) = 0;
  // Appends the entry to the bot's daily log of today.
  virtual Status append_daily_log(app::App& app, const std::filesystem::path& memory_folder, std::string_view entry,
                                  std::string_view place) = 0;
};

struct TurnRunSeams {
  std::shared_ptr<TurnRunServices> services;
  std::shared_ptr<TurnInputs> inputs;
  std::shared_ptr<turn::TurnCompactor> compactor;
  std::shared_ptr<TurnAftermath> aftermath;
};

// This build's bindings: the turn inputs with the memory tools, the
// compaction of chats (with its mid-turn hook and the memory flush before
// it), the push notice and the daily-log line.
TurnRunSeams runner_turn_seams();

}  // namespace zelto::turn
