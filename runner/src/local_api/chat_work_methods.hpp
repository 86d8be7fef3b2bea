// chats.stop and chats.compact: acting on the work bots do in a chat.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "agent/src/compaction/compaction_result.hpp"
#include "runner/src/records/bot.hpp"
#include "runner/src/records/chat.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

// Compacts the bot's context in the chat from its whole transcript: builds
// the bot's provider and settings and runs the chat compaction, called with
// the chat's turn gate held.
using ChatCompaction = std::function<Task<agent::CompactionOutcome>(
    std::shared_ptr<app::App> app, chat::Chat chat, roster::Bot bot, CancellationToken cancel)>;

// "Compacted {name}'s context: {count} tokens summarized."
std::string compacted_notice(std::string_view bot_name, std::uint64_t tokens_before);

class MethodRegistry;

// Registers chats.stop and chats.compact; a running compaction's handle
// is kept under its chat so that chats.stop cancels it.
// `compact` is the bot's own compaction unless a test puts one in.
void add_chat_work_methods(MethodRegistry& methods, ChatCompaction compact = {});

}  // namespace zelto::local_api
