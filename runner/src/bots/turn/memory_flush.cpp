/*
 * Gives a bot a last chance to write to its memory before the older part of its conversation is
 * summarized away. flush_memory_before_compaction finds the cut, then builds one of two requests:
 * the running turn's own context with a closing prompt, or a small separate context with the
 * memory text and the last chunk before the cut. Both go through the same agent loop, whose
 * HousekeepingHooks refuse every tool but the two memory tools. The outcome ends in a log line, so
 * a failed flush does not reach the caller as an error.
 */
#include "runner/src/bots/turn/memory_flush.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "agent/src/agent_loop/agent_loop_config.hpp"
#include "agent/src/agent_loop/entries.hpp"
#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/cut_description.hpp"
#include "agent/src/providers/anthropic/anthropic_body.hpp"
#include "agent/src/retry/retry_policy.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/runner_tools/runner_tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/bots/turn/compaction_switches.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/bots/turn/turn_log_target.hpp"
#include "runner/src/bots/turn/turn_retry.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::turn {
namespace {


// White space is the space and the codes 9 to 13, tab to carriage return. Empty text counts as
// blank too, so a bot without memory gets no memory section in its prompt.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::optional<std::string> model_id_of(const agent::Provider& provider) {
  if (auto info = provider.model_info()) return std::string(info->id);
  return std::nullopt;
}

struct FlushRun {
  agent::AgentContext context;
};

// The whole conversation and the turn's prompt and tools, then the prompt
// naming the first message that stays.
FlushRun in_conversation_run(const MemoryFlushInput& input, const agent::AgentMessage& first_kept) {
  FlushRun run;
  run.context.system_prompt = input.setup->system_prompt;
  run.context.tools = input.setup->tools;
  run.context.cache_points = input.setup->cache_points;
  // The messages keep their order and the prompt goes last, so the turn's cache points still name
  // the same places in the list. Putting anything in front would shift them.
  run.context.messages.assign(input.conversation.begin(), input.conversation.end());
  const std::string label = agent::describe_cut_message(first_kept);
  run.context.messages.emplace_back(agent::user_text_message(housekeeping_prompt(label), system_clock()));
  return run;
}

// The bot's memory, the leading checkpoint and the last chunk of what is
// about to be summarized, with the two memory tools.
FlushRun separate_run(app::App& app, const MemoryFlushInput& input, std::span<const agent::AgentMessage> span,
                      std::size_t cut, std::vector<std::shared_ptr<const agent::Tool>> tools) {
  FlushRun run;
  std::string memory;
  if (auto home = bot_memory_file(app::home(app), input.bot, user_home_folder(app))) memory = memory::read_memory_text(*home);
  run.context.system_prompt = agent::SharedText(housekeeping_system_prompt(input.bot.name, memory));
  run.context.tools = std::move(tools);

  // cut is at least 1 here, because flush_memory_before_compaction returns on 0, and chunks.back()
  // relies on that. With cut 30, messages 0 to 29 of span are chunked; if the last chunk begins at
  // 22, the run sees 22 to 29 and none of the earlier chunks.
  const auto summarized = span.first(cut);
  const auto chunks = agent::chunk_messages_by_tokens(summarized, input.settings.chunk_tokens);
  const auto last = agent::chunk_messages(summarized, chunks.back());
  std::vector<agent::AgentMessage> messages;
  // span is shorter than the conversation just when the leading checkpoint was taken off it. The
  // checkpoint then goes first again, as it stands for what came before the span.
  if (span.size() < input.conversation.size()) messages.push_back(input.conversation.front());
  messages.insert(messages.end(), last.begin(), last.end());
  if (auto model = model_id_of(*input.provider)) agent::strip_thinking_for_models(*model, messages);
  messages.emplace_back(agent::user_text_message(housekeeping_prompt(std::nullopt), system_clock()));
  run.context.messages = std::move(messages);
  return run;
}

std::uint64_t count_tool_results(std::span<const agent::AgentMessage> messages) {
  return static_cast<std::uint64_t>(std::count_if(messages.begin(), messages.end(), [](const agent::AgentMessage& m) {
    return std::holds_alternative<agent::ToolResultMessage>(m);
  }));
}

// The error of the run's last reply when it failed.
std::optional<std::string> failed_reply(std::span<const agent::AgentMessage> messages) {
  // Walks back to the last assistant message and lets that one decide: an earlier error followed
  // by a good reply is no failure. Other messages after it are passed over, and a run without a
  // reply reports no error.
  for (auto message = messages.rbegin(); message != messages.rend(); ++message) {
    const auto* reply = std::get_if<agent::AssistantMessage>(&*message);
    if (!reply) continue;
    if (reply->stop_reason != agent::StopReason::Error && reply->stop_reason != agent::StopReason::Aborted) {
      return std::nullopt;
    }
    return reply->error_message ? std::string(reply->error_message->view()) : std::string("the model request failed");
  }
  return std::nullopt;
}

}  // namespace

// In the full conversation the kept messages stand above the prompt too, so the label is needed to
// tell what leaves from what stays. The flush does not compare the answer with DONE; it judges the
// run by the stop reason of the last reply.
std::string housekeeping_prompt(std::optional<std::string_view> label) {
  std::string lead = label ? "Everything before " + std::string(*label) +
                                 " is about to be summarized and will leave your context."
                           : std::string("The messages above are about to be summarized and will leave your context.");
  return "[Housekeeping before compaction] " + lead +
         " Before that, save what is durable and not yet in your memory: facts, preferences, and decisions that "
         "should hold in every future chat go through memory_update, one fact per call, skipping what MEMORY.md "
         "already says; events worth a trace go through memory_log, one line each. Do not reply to the user, call "
         "no other tool, and do no other work. When you are done, or if there is nothing worth saving, answer with "
         "exactly DONE.";
}

std::string housekeeping_system_prompt(std::string_view bot_name, std::string_view memory_text) {
  std::string prompt = "You are " + std::string(bot_name) + ", a bot in Zelto, doing housekeeping on your own memory.\n";
  if (!is_blank(memory_text)) prompt += "\nYour memory (MEMORY.md) so far:\n" + std::string(memory_text) + "\n";
  return prompt;
}

// No value means that the call may run. The gate is needed for the in-conversation form, which
// hands the model the turn's whole tool list and not just the two memory tools.
std::optional<std::string_view> housekeeping_tool_gate(std::string_view tool_name) {
  if (tool_name == runner_tools::memory_update_name || tool_name == runner_tools::memory_log_name) return std::nullopt;
  return kHousekeepingRefusal;
}

// Both names must be there or the flush is skipped, as the prompt tells the bot to use both. Null
// entries are passed over.
bool offers_memory_tools(std::span<const std::shared_ptr<const agent::Tool>> tools) {
  const auto offers = [&](std::string_view name) {
    return std::any_of(tools.begin(), tools.end(), [&](const auto& tool) { return tool && tool->name() == name; });
  };
  return offers(runner_tools::memory_update_name) && offers(runner_tools::memory_log_name);
}

Task<std::optional<agent::BeforeToolCallAnswer>> HousekeepingHooks::before_tool_call(
    agent::BeforeToolCallContext context) {
  const auto refusal = housekeeping_tool_gate(context.tool_call.name.view());
  if (!refusal) co_return std::nullopt;
  agent::BeforeToolCallAnswer answer;
  answer.block = true;
  answer.reason = std::string(*refusal);
  co_return answer;
}

std::vector<agent::AgentMessage> HousekeepingHooks::convert_messages(std::span<const agent::AgentMessage> messages) {
  return agent::provider_messages(expand_compaction_messages(messages));
}

namespace {

// Without memory operations the list is empty, and a tool that make_runner_tool does not give is
// left out. Either way offers_memory_tools turns the list down, and the flush ends before a
// request is made. Both tools share one context.
std::vector<std::shared_ptr<const agent::Tool>> flush_tool_list(std::shared_ptr<app::App> app,
                                                                 std::shared_ptr<runner_tools::MemoryOperations> memory,
                                                                 const std::filesystem::path& memory_home,
                                                                 std::string_view chat_id, const roster::Bot& bot) {
  std::vector<std::shared_ptr<const agent::Tool>> tools;
  if (!memory) return tools;
  auto context = std::make_shared<runner_tools::RunnerToolContext>();
  context->app = std::move(app);
  context->chat_id = std::string(chat_id);
  context->caller = bot;
  context->memory_home = memory_home;
  context->memory = std::move(memory);
  for (auto kind : {runner_tools::RunnerToolKind::memory_update, runner_tools::RunnerToolKind::memory_log}) {
    if (auto tool = runner_tools::make_runner_tool(kind, context)) tools.push_back(std::move(tool));
  }
  return tools;
}

}  // namespace

// The returned function ignores the App it is called with and uses the captured one, which it
// keeps alive. Each call copies the captured pointers, so it can serve many flushes.
MemoryFlushTools memory_flush_tools(std::shared_ptr<app::App> app,
                                    std::shared_ptr<runner_tools::MemoryOperations> memory) {
  return [app = std::move(app), memory = std::move(memory)](app::App&, const std::filesystem::path& memory_home,
                                                            std::string_view chat_id, const roster::Bot& bot) {
    return flush_tool_list(app, memory, memory_home, chat_id, bot);
  };
}

// Made from an empty owner and a plain address, the borrowed pointer keeps nothing alive. A tool
// kept beyond the App's life would be left with a dangling pointer.
MemoryFlushTools memory_flush_tools(std::shared_ptr<runner_tools::MemoryOperations> memory) {
  return [memory = std::move(memory)](app::App& app, const std::filesystem::path& memory_home,
                                      std::string_view chat_id, const roster::Bot& bot) {
    // The tools live only for the flush run, which the App outlives like
    // every task, so they borrow it.
    std::shared_ptr<app::App> borrowed(std::shared_ptr<app::App>(), &app);
    return flush_tool_list(std::move(borrowed), memory, memory_home, chat_id, bot);
  };
}

// The input is taken by value, but its conversation and setup just point at the caller's data,
// which must stay alive until the run's context holds its copies.
Task<void> flush_memory_before_compaction(app::App& app, MemoryFlushInput input, CancellationToken cancel) {
  if (!check_memory_flush_enabled(app) || cancel.is_cancelled()) co_return;
  if (!roster::find_chat(app, input.chat_id)) co_return;
  // A leading checkpoint is taken off before the cut is looked for, so first_kept_index counts
  // within span: with a checkpoint in front, index 30 is message 31 of the conversation. Index 0
  // means that nothing would leave, so there is nothing to save.
  const agent::LeadingCompaction leading = agent::compaction_summary_of(input.conversation);
  const auto span = input.conversation.subspan(leading.opens_with_compaction ? 1 : 0);
  const agent::CompactionCut cut = agent::find_compaction_cut(span, input.settings.keep_recent_tokens);
  if (cut.first_kept_index == 0) co_return;

  FlushRun run;
  if (input.setup) {
    if (!offers_memory_tools(input.setup->tools)) co_return;
    run = in_conversation_run(input, span[cut.first_kept_index]);
  } else {
    auto home = bot_memory_file(app::home(app), input.bot, user_home_folder(app));
    if (!home || !input.flush_tools) co_return;
    auto tools = input.flush_tools(app, *home, input.chat_id, input.bot);
    if (!offers_memory_tools(tools)) co_return;
    run = separate_run(app, input, span, cut.first_kept_index, std::move(tools));
  }

  agent::AgentLoopConfig config(input.provider);
  config.retry = turn_retry_policy();
  config.request_options = agent::RequestOptions().with_session_id(input.chat_id);
  config.hooks = std::make_shared<HousekeepingHooks>();
  // Nothing of the run reaches the chat or local clients.
  auto [sender, receiver] = channel<agent::AgentEvent>(1);
  // Closed before the run starts, as nobody reads the events: left open, a channel with room for
  // one would fill up.
  receiver.close();
  // The child token follows the turn's, but cancelling it after a timeout stops just this run and
  // leaves the turn going.
  CancellationToken flush_cancel = cancel.child();
  const Clock::TimePoint started = app::clock(app).now();
  const agent::AgentLoopOutcome outcome = co_await agent::agent_loop_continue_with_deadline(
      std::move(run.context), config, sender, flush_cancel, input.limit);
  if (!outcome.ok()) {
    if (outcome.error() == agent::AgentLoopError::TimedOut) {
      flush_cancel.cancel();
      log::warn(turn_log_target, "memory flush before compaction timed out", {{"bot", std::string_view(input.bot.name)}});
    } else {
      log::warn(turn_log_target, "memory flush before compaction", {{"error", agent::text_of(outcome.error())}});
    }
    co_return;
  }
  // An ok outcome says that the loop came to its end, not that the model answered, so the last
  // reply is checked before success is logged.
  if (auto error = failed_reply(outcome.messages())) {
    log::warn(turn_log_target, "memory flush before compaction", {{"error", std::string_view(*error)}});
    co_return;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(app::clock(app).now() - started).count();
  log::info(turn_log_target, "memory flushed before compaction",
            {{"bot", std::string_view(input.bot.name)},
             {"writes", count_tool_results(outcome.messages())},
             {"ms", static_cast<std::int64_t>(ms)}});
}

}  // namespace zelto::turn
