/*
 * Shortens a chat's messages by compaction: over the whole transcript, over a context prepared for
 * a turn, or inside a running agent loop. The three paths gather messages, a provider, settings
 * and an optional agent setup into one CompactChatInput and hand it to compact_chat. The first two
 * reduce the outcome to a status without messages, since their callers rebuild from the
 * transcript, so a summary that was not recorded counts as a failure there. The mid-turn path puts
 * the compacted messages straight into the loop's context, and the hooks class runs it after the
 * inner hooks have prepared the next turn.
 */
#include "runner/src/bots/turn/turn_compactor.hpp"

#include "runner/src/bots/runner_tools/memory_file_operations.hpp"

#include <utility>
#include <variant>

#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/oversized_messages.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/bots/turn/turn_services.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"

namespace zelto::turn {
namespace {


// Gives 0 when the provider has no model info, so an unknown window and a window of 0 look the
// same to callers.
std::uint64_t window_of(const agent::Provider& provider) {
  const auto info = provider.model_info();
  return info ? info->context_window : 0;
}

// The fallback is built once, on first use, and then shared by later calls. A reference to
// `services.transcript` is good only while something still holds that pointer.
TurnServices& transcript_services(const ChatCompactorServices& services) {
  static const std::shared_ptr<TurnServices> fallback = default_turn_services();
  return services.transcript ? *services.transcript : *fallback;
}

// Copies the flush tools and the flush limit from `services`, so the compaction paths share one
// flush setup. `setup` is nullopt when no turn's prompt and tools stand behind the messages.
CompactChatInput chat_input(const ChatCompactorServices& services, std::string chat_id, const roster::Bot& bot,
                            std::shared_ptr<const agent::Provider> provider, std::vector<agent::AgentMessage> messages,
                            agent::CompactionSettings settings, std::optional<TurnAgentSetup> setup) {
  return CompactChatInput{std::move(chat_id),   bot,           std::move(provider),  std::move(messages),
                          settings,             std::move(setup), services.flush_tools, services.flush_limit};
}

// The four-iterator form of std::equal also compares lengths. With only `b.begin()`, a longer `a`
// would read past the end of `b`.
bool same_messages(std::span<const agent::AgentMessage> a, std::span<const agent::AgentMessage> b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

BotModelProvider credentials_model_provider() {
  return [](app::App& app, const roster::Bot& bot) -> Result<std::shared_ptr<const agent::Provider>> {
    // A bot without a model ends up with an empty string here, the same as a model made of white
    // space. The owned string keeps the trimmed text alive after the temporary from value_or is
    // gone.
    const std::string model(text::trim_unicode(bot.model.value_or(std::string())));
    auto provider = credentials::credentials_service(app).build_model_provider(
        app, bot.provider, model, credentials::parse_bot_thinking_level(bot.thinking));
    if (!provider) return provider.error();
    return std::shared_ptr<const agent::Provider>(std::move(*provider));
  };
}

// Translates compact_chat's outcome case by case. Failed keeps its error text, and
// NothingToCompact passes through as it is.
agent::CompactionOutcome rebuilt_from_transcript(CompactOutcome outcome) {
  if (auto* failed = std::get_if<compact_outcome::Failed>(&outcome)) {
    return agent::compaction_outcome::Failed{std::move(failed->error)};
  }
  if (std::holds_alternative<compact_outcome::NothingToCompact>(outcome)) {
    return agent::compaction_outcome::NothingToCompact{};
  }
  const auto& compacted = std::get<compact_outcome::Compacted>(outcome);
  // Without a record the transcript still holds the old messages, so a rebuild would bring back
  // the same oversized context. Reporting success would mislead a caller that rebuilds next.
  if (!compacted.recorded) return agent::compaction_outcome::Failed{std::string(kUnanchoredSummary)};
  agent::CompactionResult result;
  // Only the token count is carried over. The compacted messages are left behind because the
  // caller takes its context from the transcript.
  result.tokens_before = compacted.tokens_before;
  return agent::compaction_outcome::Compacted{std::move(result)};
}

// The parameters taken by reference must outlive the task, because the coroutine uses them in its
// own frame instead of copying them.
Task<CompactOutcome> compact_whole_transcript(app::App& app, const ChatCompactorServices& services,
                                              const chat::Chat& chat, const roster::Bot& bot,
                                              std::shared_ptr<const agent::Provider> provider,
                                              agent::CompactionSettings settings, CancellationToken cancel) {
  // Stays an empty path when the bot has no workspace folder, and the context is then built with
  // that empty path.
  std::filesystem::path working_folder;
  if (auto folder = bot_workspace_dir(bot, app.home, user_home_folder(app))) working_folder = std::move(*folder);
  std::vector<agent::AgentMessage> context =
      build_transcript_context(app, transcript_services(services), chat, bot, working_folder, std::nullopt);
  // The summariser reads the chat as a turn would: a message too large for
  // the window is cut there too, so it can be summarised like any other.
  cut_oversized_messages(context, message_token_budget(window_of(*provider)));
  // `provider` is moved away here, so the window has to be read from it before this statement.
  CompactChatInput input =
      chat_input(services, chat.meta.id, bot, std::move(provider), std::move(context), settings, std::nullopt);
  co_return co_await compact_chat(app, std::move(input), cancel);
}

Task<agent::CompactionOutcome> ChatTurnCompactor::compact_whole_transcript(app::App& app, const chat::Chat& chat,
                                                                           const roster::Bot& bot,
                                                                           CancellationToken cancel) {
  // The provider is looked up on each call, so a bot whose model changed is compacted with the new
  // one. A failed lookup becomes a Failed outcome and the transcript is not read.
  auto provider = services_.provider(app, bot);
  if (!provider) co_return agent::compaction_outcome::Failed{provider.error().message()};
  // Worked out before the next statement moves the provider away. The `turn::` prefix there is
  // needed because this method's own name hides the free function.
  const agent::CompactionSettings settings = compaction_settings_for_model(app, window_of(**provider));
  CompactOutcome outcome =
      co_await turn::compact_whole_transcript(app, services_, chat, bot, std::move(*provider), settings, cancel);
  co_return rebuilt_from_transcript(std::move(outcome));
}

// Takes its arguments by value, so the coroutine frame owns the chat, the bot and a share of the
// App. The caller may let go of its own copies while the compaction is suspended.
Task<agent::CompactionOutcome> compact_chat_when_asked(std::shared_ptr<app::App> app, chat::Chat chat,
                                                       roster::Bot bot,
                                                       std::shared_ptr<const agent::Provider> provider,
                                                       CancellationToken cancel) {
  // `transcript` stays null, so transcript_services falls back to the default services.
  const ChatCompactorServices services{
      .flush_tools = memory_flush_tools(app, std::make_shared<runner_tools::MemoryFileOperations>())};
  agent::CompactionSettings settings = compaction_settings_for_model(*app, window_of(*provider));
  // Overrides only the switch; the other settings remain those derived from the model's window.
  settings.enabled = true;
  CompactOutcome outcome =
      co_await turn::compact_whole_transcript(*app, services, chat, bot, std::move(provider), settings, cancel);
  co_return rebuilt_from_transcript(std::move(outcome));
}

// Compacts the messages it is handed instead of reading the transcript. The outcome carries no
// messages, so after success the caller must rebuild its context from the transcript.
Task<agent::CompactionOutcome> ChatTurnCompactor::compact_turn_context(
    app::App& app, const chat::Chat& chat, const roster::Bot& bot, std::span<const agent::AgentMessage> context,
    std::string_view system_prompt, std::span<const std::shared_ptr<const agent::Tool>> tools,
    CancellationToken cancel) {
  auto provider = services_.provider(app, bot);
  if (!provider) co_return agent::compaction_outcome::Failed{provider.error().message()};
  const agent::CompactionSettings settings = compaction_settings_for_model(app, window_of(**provider));
  // The spans are copied into owned vectors here and in the next statement, so they are not needed
  // once compact_chat is running. The last, empty member means that no cache points are passed.
  TurnAgentSetup setup{agent::SharedText(system_prompt), {tools.begin(), tools.end()}, {}};
  CompactChatInput input = chat_input(services_, chat.meta.id, bot, std::move(*provider),
                                      {context.begin(), context.end()}, settings, std::move(setup));
  CompactOutcome outcome = co_await compact_chat(app, std::move(input), cancel);
  co_return rebuilt_from_transcript(std::move(outcome));
}

// A disabled setting ends the check before the estimate is made. With a window of 100,000 tokens
// and a reserve of 20,000, the estimate has to pass 80,000.
bool is_near_context_window(const agent::CompactionSettings& settings, std::uint64_t context_window,
                            std::string_view system_prompt, std::span<const agent::AgentMessage> messages) {
  return settings.enabled &&
         is_over_context_budget(system_prompt, messages, context_window, settings.reserve_tokens);
}

// An empty result tells the hook that the loop may keep its own context. A filled one replaces it,
// either with the pending input added or with the compacted messages.
Task<std::optional<agent::AgentContext>> compact_mid_turn(app::App& app, const MidTurnFacts& facts,
                                                          const agent::AgentContext& context) {
  // Works on a copy, so `context` remains the baseline for the comparison below.
  agent::AgentContext current = context;
  // Runs before the cancellation and window checks, so its messages count towards the estimate and
  // reach the loop even when nothing is compacted.
  if (facts.pending_input) current.messages = co_await facts.pending_input(current.messages);
  // The answer for every exit without a compaction. It holds the context with pending input when
  // that step changed the messages; returning nullopt from those exits would lose the change.
  std::optional<agent::AgentContext> unchanged;
  if (!same_messages(current.messages, context.messages)) unchanged = current;

  // With an unknown window there is no limit to measure against, so no compaction is tried.
  if (facts.turn_cancel.is_cancelled() || facts.context_window == 0) co_return unchanged;
  if (!is_near_context_window(facts.settings, facts.context_window, current.system_prompt.view(), current.messages)) {
    co_return unchanged;
  }
  // Copied, not moved, because `current` is still returned at the end with its prompt and tools.
  TurnAgentSetup setup{current.system_prompt, current.tools, current.cache_points};
  CompactChatInput input = chat_input(facts.services, facts.chat_id, facts.bot, facts.provider, current.messages,
                                      facts.settings, std::move(setup));
  // Stopping the turn stops the compaction too, and a stopped turn records
  // none.
  CompactOutcome outcome = co_await compact_chat(app, std::move(input), facts.turn_cancel.child());
  // Checked again because the turn may have been cancelled during the await. Even a successful
  // outcome is then dropped.
  if (facts.turn_cancel.is_cancelled()) co_return unchanged;
  // A failed compaction is logged and does not end the turn; the loop goes on with the longer
  // context.
  if (auto* failed = std::get_if<compact_outcome::Failed>(&outcome)) {
    log::warn(turn_log_target, "compacting mid-turn", {{"error", std::string_view(failed->error)}});
    co_return unchanged;
  }
  auto* compacted = std::get_if<compact_outcome::Compacted>(&outcome);
  // What remains here is NothingToCompact.
  if (!compacted) co_return unchanged;
  // Unlike in rebuilt_from_transcript, a missing record is only a warning: the loop uses the
  // messages in memory and does not read the transcript again.
  if (!compacted->recorded) {
    log::warn(turn_log_target, "compacting mid-turn", {{"error", kUnanchoredSummary}});
  } else {
    log::info(turn_log_target, "compacted mid-turn",
              {{"bot", std::string_view(facts.bot.name)},
               {"chat", std::string_view(facts.chat_id)},
               {"tokens_before", compacted->tokens_before}});
  }
  current.messages = std::move(compacted->messages);
  // The old cache points were positions in the longer message list. They are recomputed from the
  // new list, since an old index such as 40 could lie past the end of ten compacted messages.
  const std::vector<std::size_t> boundaries = reply_boundaries(current.messages);
  current.cache_points.assign(boundaries.begin(), boundaries.end());
  co_return current;
}

// A null `inner` is replaced by NoHooks, so the forwarding methods can call it without a check.
// `app` is kept as a reference and must outlive this object.
MidTurnCompactionHooks::MidTurnCompactionHooks(app::App& app, std::shared_ptr<agent::AgentHooks> inner,
                                               MidTurnFacts facts)
    : app_(app),
      inner_(inner ? std::move(inner) : std::make_shared<agent::NoHooks>()),
      facts_(std::move(facts)) {}

// This and the following methods up to prepare_next_turn only forward to the inner hooks.
Task<std::vector<agent::AgentMessage>> MidTurnCompactionHooks::transform_messages(
    std::vector<agent::AgentMessage> messages, CancellationToken cancel) {
  co_return co_await inner_->transform_messages(std::move(messages), std::move(cancel));
}
std::vector<agent::AgentMessage> MidTurnCompactionHooks::convert_messages(
    std::span<const agent::AgentMessage> messages) {
  return inner_->convert_messages(messages);
}
Task<std::vector<agent::AgentMessage>> MidTurnCompactionHooks::steering_messages() {
  co_return co_await inner_->steering_messages();
}
Task<std::vector<agent::AgentMessage>> MidTurnCompactionHooks::follow_up_messages() {
  co_return co_await inner_->follow_up_messages();
}
Task<std::optional<agent::BeforeToolCallAnswer>> MidTurnCompactionHooks::before_tool_call(
    agent::BeforeToolCallContext context) {
  co_return co_await inner_->before_tool_call(context);
}
Task<std::optional<agent::AfterToolCallAnswer>> MidTurnCompactionHooks::after_tool_call(
    agent::AfterToolCallContext context) {
  co_return co_await inner_->after_tool_call(context);
}
Task<bool> MidTurnCompactionHooks::stop_after_turn(agent::TurnView turn) {
  co_return co_await inner_->stop_after_turn(turn);
}

// The inner hooks go first, so the size check sees the context the next turn would really get.
Task<std::optional<agent::TurnUpdate>> MidTurnCompactionHooks::prepare_next_turn(agent::TurnView previous_turn) {
  std::optional<agent::TurnUpdate> update = co_await inner_->prepare_next_turn(previous_turn);
  // Refers into `update` or the previous turn without copying, so `update` must not be changed
  // until compact_mid_turn has finished.
  const agent::AgentContext& context = update && update->context ? *update->context : previous_turn.context;
  std::optional<agent::AgentContext> compacted = co_await compact_mid_turn(app_, facts_, context);
  // The inner hooks' answer passes through untouched, including an empty one.
  if (!compacted) co_return update;
  // An update is created only when the inner hooks gave none; otherwise its other fields are kept
  // and just the context is replaced.
  if (!update) update.emplace();
  update->context = std::move(*compacted);
  co_return update;
}

}  // namespace zelto::turn
