// A turn's input stage: what its agent loop runs with, made from the chat,
// the bot and the job in the order the turn takes its steps: the chat's
// attachments, the system prompt, the tools, the transcript context (with
// the compaction before the turn), the steering messages that waited, the
// routine-check prefix, the notes after the transcript and the hooks.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/messages/shared_text.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/bots/turn/turn_progress.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

struct TurnSetup;
struct TurnDependencies;
class AttachmentFiles;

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
  // Whether the turn's begun mark is stored already (prepare_turn_input
  // stores it with the notes); run_prepared_turn stores it otherwise.
  bool begun_noted = false;
};

// The input of the turn's first run, with the turn's begun mark stored (the
// turn runs next). Reads the chat again into `setup.chat` after a
// compaction or a promotion changed its transcript.
Task<TurnInput> prepare_turn_input(app::App& app, TurnSetup& setup, const TurnDependencies& dependencies);

// After an overflow was compacted: the context rebuilt from `setup.chat`
// with the notes, tools and hooks of `before`.
TurnInput rebuild_turn_input(app::App& app, const TurnSetup& setup, const TurnInput& before,
                             AttachmentFiles& attachment_files);

}  // namespace zelto::turn
