// chats.stop and chats.compact: acting on the work bots do in a chat.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/bots/turn/chat_compaction.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

// A compaction that the user asks for, in its two steps: the bot's model
// provider is built before the chat's turn gate is awaited, so that a
// provider that cannot be built ("{provider} is not connected") answers at
// once while a turn holds the gate; then the bot's context is compacted
// from its whole transcript with the gate held.
struct ChatCompaction {
  turn::BotModelProvider provider;
  std::function<Task<agent::CompactionOutcome>(std::shared_ptr<app::App> app, chat::Chat chat, roster::Bot bot,
                                               std::shared_ptr<const agent::Provider> provider,
                                               CancellationToken cancel)>
      compact;
};

// "Compacted {name}'s context: {count} tokens summarized."
std::string compacted_notice(std::string_view bot_name, std::uint64_t tokens_before);

// chats.stop and chats.compact; a running compaction's handle is kept
// under its chat in the App so that chats.stop cancels it. `compaction`'s
// empty steps are the bot's own.
std::vector<MethodEntry> chat_work_methods(ChatCompaction compaction = {});

}  // namespace zelto::local_api
