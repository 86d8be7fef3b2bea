/*
 * Prepares the input for compact_chat and translates its outcome for the agent. Two entry points
 * rebuild the bot's context from the stored transcript, and a third takes the context of a running
 * turn. Each sizes its settings from the window of the provider in use. All three end in
 * rebuilt_from_transcript, which accepts a compaction only if it was recorded in the chat.
 */
#include "runner/src/bots/turn/chat_compaction.hpp"

#include <utility>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/turn/attachment_files.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/oversized_messages.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::turn {
namespace {

// 0 stands for an unknown window, when the provider has no model info. summary_input_tokens keeps
// that 0 as it is.
std::uint64_t window_of(const agent::Provider& provider) {
  const auto info = provider.model_info();
  return info ? info->context_window : 0;
}

// The bot's context from the whole transcript, compacted without a turn's
// setup; the compacted messages are dropped.
Task<CompactOutcome> compact_whole_transcript(app::App& app, AttachmentFiles& attachment_files,
                                              const MemoryFlushTools& flush_tools, const chat::Chat& chat,
                                              const roster::Bot& bot, std::shared_ptr<const agent::Provider> provider,
                                              agent::CompactionSettings settings, CancellationToken cancel) {
  // Stays empty when the folder cannot be resolved, as with an unsafe bot id; the context is then
  // built with an empty path and the compaction goes on.
  std::filesystem::path working_folder;
  if (auto folder = bot_workspace_dir(bot, app::home(app), user_home_folder(app))) working_folder = std::move(*folder);
  // Building the context blocks, so it runs through run_blocking. The lambda captures by
  // reference, which holds because this coroutine stays suspended, with its locals alive, until
  // the work is done.
  std::vector<agent::AgentMessage> context = co_await run_blocking(
      [&] { return build_transcript_context(app, attachment_files, chat, bot, working_folder, std::nullopt); });
  // The summariser reads the chat as a turn would: a message too large for
  // the window is cut there too, so it can be summarised like any other.
  cut_oversized_messages(context, message_token_budget(window_of(*provider)));
  // The provider is moved away here, so its window has to be read before this. The nullopt means
  // there is no running turn: compact_chat then skips its early cut check and offers no
  // conversation to the summary request.
  CompactChatInput input{chat.meta.id, bot, std::move(provider), std::move(context), settings, std::nullopt,
                         flush_tools};
  co_return co_await compact_chat(app, std::move(input), cancel);
}

}  // namespace

Result<std::shared_ptr<const agent::Provider>> bot_model_provider(app::App& app, const roster::Bot& bot) {
  // A bot without a model passes an empty name on to the credentials service instead of failing
  // here.
  const std::string model(text::trim_unicode(bot.model.value_or(std::string())));
  auto provider = credentials::credentials_service(app).build_model_provider(app, bot.provider, model,
                                                                credentials::parse_bot_thinking_level(bot.thinking));
  if (!provider) return provider.error();
  return std::shared_ptr<const agent::Provider>(std::move(*provider));
}

BotModelProvider credentials_model_provider() { return bot_model_provider; }

agent::CompactionOutcome rebuilt_from_transcript(CompactOutcome outcome) {
  if (auto* failed = std::get_if<compact_outcome::Failed>(&outcome)) {
    return agent::compaction_outcome::Failed{std::move(failed->error)};
  }
  if (std::holds_alternative<compact_outcome::NothingToCompact>(outcome)) {
    return agent::compaction_outcome::NothingToCompact{};
  }
  // The other two alternatives have returned by now, so this get cannot throw.
  const auto& compacted = std::get<compact_outcome::Compacted>(outcome);
  // A caller that reads the transcript again would not find this summary and would get the long
  // context back, so success would mislead it.
  if (!compacted.recorded) return agent::compaction_outcome::Failed{std::string(kUnanchoredSummary)};
  agent::CompactionResult result;
  // Only the token count is carried over. The other fields keep their defaults, since the caller
  // takes the shortened context from the transcript and not from this result.
  result.tokens_before = compacted.tokens_before;
  return agent::compaction_outcome::Compacted{std::move(result)};
}

Task<agent::CompactionOutcome> compact_transcript_for_turn(app::App& app, AttachmentFiles& attachment_files,
                                                           const MemoryFlushTools& flush_tools,
                                                           const chat::Chat& chat, const roster::Bot& bot,
                                                           CancellationToken cancel) {
  auto provider = bot_model_provider(app, bot);
  // A provider that cannot be built ends as a Failed outcome with its message, before any context
  // is read or memory flushed.
  if (!provider) co_return agent::compaction_outcome::Failed{provider.error().message()};
  // Must come before the call below, which moves the provider out of the result.
  const agent::CompactionSettings settings = compaction_settings_for_model(app, window_of(**provider));
  CompactOutcome outcome = co_await compact_whole_transcript(app, attachment_files, flush_tools, chat, bot,
                                                             std::move(*provider), settings, cancel);
  co_return rebuilt_from_transcript(std::move(outcome));
}

Task<agent::CompactionOutcome> compact_turn_context(app::App& app, const MemoryFlushTools& flush_tools,
                                                    const chat::Chat& chat, const roster::Bot& bot,
                                                    std::span<const agent::AgentMessage> context,
                                                    std::string_view system_prompt,
                                                    std::span<const std::shared_ptr<const agent::Tool>> tools,
                                                    CancellationToken cancel) {
  auto provider = bot_model_provider(app, bot);
  if (!provider) co_return agent::compaction_outcome::Failed{provider.error().message()};
  const agent::CompactionSettings settings = compaction_settings_for_model(app, window_of(**provider));
  // The prompt, tools and context arrive as views and are copied into owned values for
  // compact_chat. The views are read only when this body runs, so the caller must keep them valid
  // until then.
  TurnAgentSetup setup{agent::SharedText(system_prompt), {tools.begin(), tools.end()}, {}};
  // Passing the setup makes compact_chat look for a cut before it flushes anything, and send the
  // summary request with this prompt and these tools.
  CompactChatInput input{chat.meta.id, bot,           std::move(*provider), {context.begin(), context.end()},
                         settings,     std::move(setup), flush_tools};
  CompactOutcome outcome = co_await compact_chat(app, std::move(input), cancel);
  co_return rebuilt_from_transcript(std::move(outcome));
}

// Takes its arguments by value, so the coroutine holds its own share of the App and its own chat
// and bot across each suspension.
Task<agent::CompactionOutcome> compact_chat_when_asked(std::shared_ptr<app::App> app, chat::Chat chat,
                                                       roster::Bot bot,
                                                       std::shared_ptr<const agent::Provider> provider,
                                                       CancellationToken cancel) {
  // This and the flush tools are passed on by reference; as locals of the coroutine they outlive
  // the awaited call.
  const std::shared_ptr<AttachmentFiles> attachment_files = relay_attachment_files();
  const MemoryFlushTools flush_tools =
      memory_flush_tools(app, std::make_shared<runner_tools::MemoryFileOperations>());
  agent::CompactionSettings settings = compaction_settings_for_model(*app, window_of(*provider));
  // Overrides only the switch read from ZELTO_COMPACTION; the chunk size derived from the window
  // stays.
  settings.enabled = true;
  CompactOutcome outcome = co_await compact_whole_transcript(*app, *attachment_files, flush_tools, chat, bot,
                                                             std::move(provider), settings, cancel);
  co_return rebuilt_from_transcript(std::move(outcome));
}

}  // namespace zelto::turn
