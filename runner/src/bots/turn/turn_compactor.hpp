// The compactions a bot's turn runs: over the whole transcript, on the
// turn's context before it starts, and in the middle of its agent loop.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/src/agent_loop/agent_hooks.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/providers/provider.hpp"
#include "runner/src/bots/turn/compact_chat.hpp"
#include "runner/src/bots/turn/turn_preparation.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace zelto::app {
class App;
}

namespace zelto::turn {

class TurnServices;

// The provider object of the bot's model.
using BotModelProvider =
    std::function<Result<std::shared_ptr<const agent::Provider>>(app::App& app, const roster::Bot& bot)>;

// Through the App's credentials service, the bot's trimmed model.
BotModelProvider credentials_model_provider();

struct ChatCompactorServices {
  BotModelProvider provider = credentials_model_provider();
  // Reads the transcript; the default services when null.
  std::shared_ptr<TurnServices> transcript;
  // No memory tools (and so no separate flush) while null; the program's
  // services bind them.
  MemoryFlushTools flush_tools;
  Clock::Duration flush_limit = kMemoryFlushLimit;
};

// An unrecorded compaction is a failure for callers that rebuild their
// context from the transcript.
agent::CompactionOutcome rebuilt_from_transcript(CompactOutcome outcome);

// The bot's context from the whole transcript, compacted without a turn's
// setup; the compacted messages are dropped.
Task<CompactOutcome> compact_whole_transcript(app::App& app, const ChatCompactorServices& services,
                                              const chat::Chat& chat, const roster::Bot& bot,
                                              std::shared_ptr<const agent::Provider> provider,
                                              agent::CompactionSettings settings, CancellationToken cancel);

// The compaction a user asks for (chats.compact): the bot's whole
// transcript with `provider`, the bot's model, and that model's settings,
// on even where compaction before turns is switched off.
Task<agent::CompactionOutcome> compact_chat_when_asked(std::shared_ptr<app::App> app, chat::Chat chat,
                                                       roster::Bot bot,
                                                       std::shared_ptr<const agent::Provider> provider,
                                                       CancellationToken cancel);

// The binding of the turn's compaction interface: the provider and the
// settings come from the bot's model.
class ChatTurnCompactor final : public TurnCompactor {
 public:
  explicit ChatTurnCompactor(ChatCompactorServices services) : services_(std::move(services)) {}

  Task<agent::CompactionOutcome> compact_whole_transcript(app::App& app, const chat::Chat& chat,
                                                          const roster::Bot& bot, CancellationToken cancel) override;
  Task<agent::CompactionOutcome> compact_turn_context(app::App& app, const chat::Chat& chat, const roster::Bot& bot,
                                                      std::span<const agent::AgentMessage> context,
                                                      std::string_view system_prompt,
                                                      std::span<const std::shared_ptr<const agent::Tool>> tools,
                                                      CancellationToken cancel) override;

 private:
  ChatCompactorServices services_;
};

// The pending-input step over the loop's messages (the attachments of
// relayed steering messages); null leaves them as they are.
using PendingInputStep = std::function<Task<std::vector<agent::AgentMessage>>(std::vector<agent::AgentMessage>)>;

// What the mid-turn hook reads of its turn.
struct MidTurnFacts {
  std::string chat_id;
  roster::Bot bot;
  std::shared_ptr<const agent::Provider> provider;
  agent::CompactionSettings settings;
  std::uint64_t context_window = 0;
  // The turn's own: a cancelled turn does not compact.
  CancellationToken turn_cancel;
  PendingInputStep pending_input;
  ChatCompactorServices services;
};

// Whether the conversation is near the window: compaction on, a window,
// and the estimate above window − reserve.
bool is_near_context_window(const agent::CompactionSettings& settings, std::uint64_t context_window,
                            std::string_view system_prompt, std::span<const agent::AgentMessage> messages);

// The loop's context after the pending-input step and, when near the
// window, a compaction with its own cancellation; none when unchanged.
Task<std::optional<agent::AgentContext>> compact_mid_turn(app::App& app, const MidTurnFacts& facts,
                                                          const agent::AgentContext& context);

// The inner hooks with the mid-turn compaction at the top of each later
// turn (after the inner hooks' own update).
class MidTurnCompactionHooks final : public agent::AgentHooks {
 public:
  MidTurnCompactionHooks(app::App& app, std::shared_ptr<agent::AgentHooks> inner, MidTurnFacts facts);

  Task<std::vector<agent::AgentMessage>> transform_messages(std::vector<agent::AgentMessage> messages,
                                                            CancellationToken cancel) override;
  std::vector<agent::AgentMessage> convert_messages(std::span<const agent::AgentMessage> messages) override;
  Task<std::vector<agent::AgentMessage>> steering_messages() override;
  Task<std::vector<agent::AgentMessage>> follow_up_messages() override;
  Task<std::optional<agent::BeforeToolCallAnswer>> before_tool_call(agent::BeforeToolCallContext context) override;
  Task<std::optional<agent::AfterToolCallAnswer>> after_tool_call(agent::AfterToolCallContext context) override;
  Task<bool> stop_after_turn(agent::TurnView turn) override;
  Task<std::optional<agent::TurnUpdate>> prepare_next_turn(agent::TurnView previous_turn) override;

 private:
  app::App& app_;
  std::shared_ptr<agent::AgentHooks> inner_;
  MidTurnFacts facts_;
};

}  // namespace zelto::turn
