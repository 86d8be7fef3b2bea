// The compactions of a bot's whole transcript in a chat: the one a turn runs
// for a long backlog or after its context overflowed, the one a user asks
// for, and the compaction of a running turn's own context before it starts.
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "agent/src/compaction/compaction_result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/tool/tool.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/bots/turn/compact_chat.hpp"
#include "runner/src/bots/turn/memory_flush.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class AttachmentFiles;

// The provider object of the bot's model.
using BotModelProvider =
    std::function<Result<std::shared_ptr<const agent::Provider>>(app::App& app, const roster::Bot& bot)>;

// The bot's trimmed model, with its thinking level, through the App's
// credentials service.
Result<std::shared_ptr<const agent::Provider>> bot_model_provider(app::App& app, const roster::Bot& bot);
// bot_model_provider as a BotModelProvider.
BotModelProvider credentials_model_provider();

// An unrecorded compaction is a failure for callers that rebuild their
// context from the transcript.
agent::CompactionOutcome rebuilt_from_transcript(CompactOutcome outcome);

// The compaction a turn runs over the bot's whole transcript: with the bot's
// model built through the credentials service and that model's settings.
Task<agent::CompactionOutcome> compact_transcript_for_turn(app::App& app, AttachmentFiles& attachment_files,
                                                           const MemoryFlushTools& flush_tools,
                                                           const chat::Chat& chat, const roster::Bot& bot,
                                                           CancellationToken cancel);

// Compacts a turn's context with the turn's own system prompt and tools
// (the memory flush runs in the conversation), with the bot's model and
// that model's settings.
Task<agent::CompactionOutcome> compact_turn_context(app::App& app, const MemoryFlushTools& flush_tools,
                                                    const chat::Chat& chat, const roster::Bot& bot,
                                                    std::span<const agent::AgentMessage> context,
                                                    std::string_view system_prompt,
                                                    std::span<const std::shared_ptr<const agent::Tool>> tools,
                                                    CancellationToken cancel);

// The compaction a user asks for (chats.compact): the bot's whole
// transcript with `provider`, the bot's model, and that model's settings,
// on even where compaction before turns is switched off.
Task<agent::CompactionOutcome> compact_chat_when_asked(std::shared_ptr<app::App> app, chat::Chat chat,
                                                       roster::Bot bot,
                                                       std::shared_ptr<const agent::Provider> provider,
                                                       CancellationToken cancel);

}  // namespace zelto::turn
