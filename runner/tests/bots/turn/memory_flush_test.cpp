/*
 * Exercises the step that lets a bot save things to its memory before a chat's older messages are
 * summarized away. Small checks pin the prompts and the tool gate; the fixture tests then script
 * the model's replies and look at the requests sent, the files written and the lines logged. The
 * flush has two forms: a separate one with its own system prompt and tools, and one that continues
 * the turn's conversation with the turn's prompt and tools. Replies are used up in order, so those
 * for the flush are scripted before the summary's.
 */
#include "runner/src/bots/turn/memory_flush.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>

#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/cut_description.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "base/tests/support/log_capture.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/memory/bot_memory.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/turn/compact_chat.hpp"
#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_memory_operations.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using testing::ScriptedProvider;
using Replies = std::vector<std::vector<agent::AssistantEvent>>;

// Reads only the first part of a user message. Any other kind of message, an empty one, or one
// that starts with something other than text gives an empty string, so a comparison with a prompt
// fails instead of crashing.
std::string text_of(const agent::AgentMessage& message) {
  const auto* user = std::get_if<agent::UserMessage>(&message);
  if (!user || user->content.empty()) return {};
  const auto* text = std::get_if<agent::TextPart>(&user->content.front());
  return text ? std::string(text->text.view()) : std::string();
}

// Keeps the order of the request, so the tests that compare this list pin the order of the tools
// as well as their names.
std::vector<std::string> tool_names(const agent::StreamRequest& request) {
  std::vector<std::string> names;
  for (const auto& tool : request.tools) names.emplace_back(tool.name.view());
  return names;
}

// The memory tools write on the blocking pool, which the test loop's jumps
// in time do not wait for: the flush runs in real time.
template <class T>
T run_real_time(Task<T> task) {
  boost::asio::io_context io;
  // Empty until the coroutine stores its result, so T needs no default constructor.
  std::optional<T> out;
  // The lambda holds references to task and out. That works because both live in this frame and
  // io.run() below does not return before the coroutine has ended.
  boost::asio::co_spawn(
      io, [&]() -> Task<void> { out.emplace(co_await std::move(task)); }, boost::asio::detached);
  io.run();
  return std::move(*out);
}

// Counts lines, not matches: a line that holds the text twice still adds one.
std::size_t count_lines(const testing::LogCapture& log, std::string_view text) {
  std::size_t n = 0;
  for (const auto& line : log.lines()) n += line.find(text) != std::string::npos;
  return n;
}

// The two forms differ only in their first sentence. Given a description of the first kept
// message, the prompt says that everything before it goes; given none, it speaks of the messages
// above. The rest is shared, so a change to the instructions shows up in both checks.
TEST(HousekeepingPrompt, IsByteExact) {
  const std::string rest =
      " Before that, save what is durable and not yet in your memory: facts, preferences, and decisions that should "
      "hold in every future chat go through memory_update, one fact per call, skipping what MEMORY.md already says; "
      "events worth a trace go through memory_log, one line each. Do not reply to the user, call no other tool, and "
      "do no other work. When you are done, or if there is nothing worth saving, answer with exactly DONE.";
  EXPECT_EQ(housekeeping_prompt("your next message"),
            "[Housekeeping before compaction] Everything before your next message is about to be summarized and will "
            "leave your context." + rest);
  EXPECT_EQ(housekeeping_prompt(std::nullopt),
            "[Housekeeping before compaction] The messages above are about to be summarized and will leave your "
            "context." + rest);
}

// Memory made only of spaces, tabs and newlines counts as none, and the whole section is left out.
// Otherwise the text goes in as it stands: the two leading spaces of "  - tea" survive, and a
// further newline follows the memory's own.
TEST(HousekeepingPrompt, SystemPromptShowsMemoryUntrimmedUnlessBlank) {
  const std::string head = "You are Ada, a bot in Zelto, doing housekeeping on your own memory.\n";
  EXPECT_EQ(housekeeping_system_prompt("Ada", ""), head);
  EXPECT_EQ(housekeeping_system_prompt("Ada", " \n\t\n "), head);
  EXPECT_EQ(housekeeping_system_prompt("Ada", "  - tea\n"), head + "\nYour memory (MEMORY.md) so far:\n  - tea\n\n");
}

// The gate gives no value for an allowed tool and the refusal text for others. Names must match
// whole and in case, so "Memory_update" and "memory_logs" are refused, as is an empty name.
TEST(HousekeepingGate, AllowsOnlyTheTwoMemoryTools) {
  const std::pair<std::string_view, bool> cases[] = {{"memory_update", true}, {"memory_log", true},
                                                     {"Memory_update", false}, {"memory_logs", false},
                                                     {"bash", false},          {"", false}};
  for (const auto& [name, allowed] : cases) {
    const auto refusal = housekeeping_tool_gate(name);
    EXPECT_EQ(!refusal, allowed) << name;
    if (refusal) { EXPECT_EQ(*refusal, kHousekeepingRefusal); }
  }
}

// One bot in one chat with six user messages of 402 bytes. At four bytes a token that is about 100
// tokens a message, so keeping 150 recent tokens leaves older messages before the cut for the
// flush and the summary to work on.
struct FlushTest : ::testing::Test {
  FlushTest() {
    bot = AppFixture::sample_bot("b1", "Ada");
    f.add_bot(bot);
    f.add_chat(AppFixture::sample_chat("c1", {"b1"}));
    settings.keep_recent_tokens = 150;
    memory = std::make_shared<testing::FakeMemoryOperations>();
    for (int i = 0; i < 6; ++i) conversation.emplace_back(user_text_message("m" + std::to_string(i) + std::string(400, 'x'), i));
  }
  // Copies the fixture's conversation and settings, so a test may change the returned input
  // without touching the fixture. The conversation is handed over directly and never put into the
  // app's store.
  CompactChatInput input(std::shared_ptr<ScriptedProvider> provider) {
    CompactChatInput in;
    in.chat_id = "c1";
    in.bot = bot;
    in.provider = std::move(provider);
    in.conversation = conversation;
    in.settings = settings;
    // Builds the tools over the fixture's fake memory operations; a test that wants the real ones
    // replaces this field.
    in.flush_tools = memory_flush_tools(f.shared_app(), memory);
    return in;
  }
  // The workspace folder is named by the bot's id, "b1", not by its name.
  std::filesystem::path memory_md() const { return f.home() / "workspaces" / "b1" / "MEMORY.md"; }

  testing::TestLoop loop;
  AppFixture f;
  roster::Bot bot;
  agent::CompactionSettings settings;
  std::shared_ptr<testing::FakeMemoryOperations> memory;
  std::vector<agent::AgentMessage> conversation;
};

TEST_F(FlushTest, SeparateFormSavesAndRefusesThenTheSummaryFollows) {
  std::filesystem::create_directories(memory_md().parent_path());
  // The temporary stream closes the file at the end of this statement, so the text is on disk
  // before the flush reads it into its system prompt.
  std::ofstream(memory_md()) << "- old fact\n";
  // Three requests use these in order: the flush's first answer with two tool calls, its DONE once
  // it has the results, and then the summary.
  auto provider = std::make_shared<ScriptedProvider>(Replies{
      testing::tool_call_reply({{"c1", "memory_update", R"({"action":"append","text":"Ada likes tea"})"},
                                {"c2", "bash", R"({"command":"ls"})"}}),
      testing::text_reply("DONE"), testing::text_reply("S1")});
  testing::LogCapture log("info");
  CompactOutcome outcome = run_real_time(compact_chat(f.app(), input(provider), CancellationToken()));
  ASSERT_TRUE(std::holds_alternative<compact_outcome::Compacted>(outcome));

  const auto calls = provider->calls();
  ASSERT_EQ(calls.size(), 3u);
  const auto& flush = calls[0].request;
  EXPECT_EQ(flush.system_prompt.view(),
            "You are Ada, a bot in Zelto, doing housekeeping on your own memory.\n\nYour memory (MEMORY.md) so far:\n"
            "- old fact\n\n");
  EXPECT_EQ(tool_names(flush), (std::vector<std::string>{"memory_update", "memory_log"}));
  // In the separate form no kept message follows the prompt, so it names none and uses the wording
  // about the messages above.
  EXPECT_EQ(text_of(flush.messages.back()), housekeeping_prompt(std::nullopt));
  EXPECT_EQ(calls[0].request.options.session_id, "c1");
  // bash is not among the flush's tools: its call fails, and counts.
  bool failed_call = false;
  // The results of the first reply's calls reach the model with the second request, so that is
  // where the failed bash call can be seen.
  for (const auto& message : calls[1].request.messages) {
    if (const auto* result = std::get_if<agent::ToolResultMessage>(&message)) {
      failed_call |= result->tool_name.view() == "bash" && result->is_error;
    }
  }
  EXPECT_TRUE(failed_call);
  // Checks the file itself, since a successful tool result alone would not show that the fact was
  // stored.
  EXPECT_NE(memory::read_memory_text(memory_md().parent_path()).find("Ada likes tea"), std::string::npos);
  // writes=2 is the memory_update call plus the failed bash call.
  EXPECT_EQ(count_lines(log, "memory flushed before compaction bot=Ada writes=2"), 1u);
  // The flush's messages are not in the compacted conversation.
  for (const auto& message : std::get<compact_outcome::Compacted>(outcome).messages) {
    EXPECT_FALSE(std::holds_alternative<agent::ToolResultMessage>(message));
  }
}

TEST_F(FlushTest, TheProgramsToolsWriteTheRealFilesOnTheAppTheyAreCalledWith) {
  auto provider = std::make_shared<ScriptedProvider>(Replies{
      testing::tool_call_reply({{"c1", "memory_update", R"({"action":"append","text":"Ada's token=abcdefgh"})"},
                                {"c2", "memory_log", R"({"text":"Compacted the chat"})"}}),
      testing::text_reply("DONE"), testing::text_reply("S1")});
  CompactChatInput in = input(provider);
  // This overload takes no app. The tools get the app when they are called, and the files must
  // still land in this fixture's home.
  in.flush_tools = memory_flush_tools(std::make_shared<runner_tools::MemoryFileOperations>());
  CompactOutcome outcome = run_real_time(compact_chat(f.app(), std::move(in), CancellationToken()));
  ASSERT_TRUE(std::holds_alternative<compact_outcome::Compacted>(outcome));
  EXPECT_EQ(tool_names(provider->calls()[0].request), (std::vector<std::string>{"memory_update", "memory_log"}));
  // The value after "token=" has eight characters, so the stored line shows "«redacted 8 chars»"
  // in its place. The separator in front shows that the entry carries a prefix before the fact.
  EXPECT_NE(memory::read_memory_text(memory_md().parent_path()).find(" · Ada's token=«redacted 8 chars»\n"),
            std::string::npos);
  const auto logs = memory_md().parent_path() / "memory" / "log";
  ASSERT_TRUE(std::filesystem::is_directory(logs));
  std::size_t lines = 0;
  // Goes through every file in the folder, so the test depends neither on a log file's name nor on
  // the day it runs.
  for (const auto& entry : std::filesystem::directory_iterator(logs)) {
    std::ifstream in_log(entry.path());
    // Matches only the end of a line, because the entry has a prefix in front of the text.
    for (std::string line; std::getline(in_log, line);) lines += line.ends_with(" · Compacted the chat");
  }
  EXPECT_EQ(lines, 1u);
}

TEST_F(FlushTest, SkippedWhenOffCancelledUnknownOrNothingBeforeTheCut) {
  // Runs the flush alone, without the compaction around it, and returns how many requests it made.
  // Each call builds a new provider, input and token, so a change made for one case cannot leak
  // into the next; only the app's variables carry over.
  const auto flush_calls = [&](auto change) {
    // The reply calls no tool, so a flush that runs ends after a single request.
    auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("S1")});
    CompactChatInput in = input(provider);
    CancellationToken cancel;
    change(in, cancel);
    loop.run(flush_memory_before_compaction(
        f.app(),
        MemoryFlushInput{in.chat_id, in.bot, in.provider, in.conversation, in.settings, nullptr, in.flush_tools,
                         in.flush_limit},
        cancel));
    return provider->call_count();
  };
  // The unchanged input makes one request. Without this the zeros below could come from a broken
  // setup and not from the condition under test.
  EXPECT_EQ(flush_calls([](CompactChatInput&, CancellationToken&) {}), 1u);
  f.set_variable("ZELTO_MEMORY_FLUSH", "0");
  EXPECT_EQ(flush_calls([](CompactChatInput&, CancellationToken&) {}), 0u);
  // "00" does not switch the flush off, though it is zero as a number. The variable stays at this
  // value for the cases below, so their zeros come from their own change and not from the switch.
  f.set_variable("ZELTO_MEMORY_FLUSH", "00");
  EXPECT_EQ(flush_calls([](CompactChatInput&, CancellationToken&) {}), 1u);
  EXPECT_EQ(flush_calls([](CompactChatInput&, CancellationToken& c) { c.cancel(); }), 0u);
  EXPECT_EQ(flush_calls([](CompactChatInput& in, CancellationToken&) { in.chat_id = "nope"; }), 0u);
  // The whole conversation is far smaller than 100000 tokens, so all of it is kept and nothing
  // lies before the cut.
  EXPECT_EQ(flush_calls([](CompactChatInput& in, CancellationToken&) { in.settings.keep_recent_tokens = 100000; }), 0u);
  // With neither a turn setup nor flush tools there is nothing to save with, and the model is not
  // asked.
  EXPECT_EQ(flush_calls([](CompactChatInput& in, CancellationToken&) { in.flush_tools = nullptr; }), 0u);
}

TEST_F(FlushTest, InConversationFormUsesTheTurnsPromptAndTools) {
  // Puts an earlier summary at the front, as in a chat that was compacted before.
  conversation.insert(conversation.begin(), agent::compaction_summary_message("earlier", 9));
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("DONE")});
  CompactChatInput in = input(provider);
  // memory_flush_tools returns a factory; calling it with the app, workspace, chat id and bot
  // gives the actual tool list that the turn's setup needs.
  const auto tools = memory_flush_tools(f.shared_app(), memory)(f.app(), f.home() / "workspaces" / "b1", "c1", bot);
  TurnAgentSetup setup{agent::SharedText("turn prompt"), tools, {}};
  testing::LogCapture log("info");
  // The setup is given and the flush tools are null, so only the turn's own tools can be used. The
  // reply calls none of them and no file is written, which is why the test loop is enough here.
  loop.run(flush_memory_before_compaction(
      f.app(), MemoryFlushInput{"c1", bot, provider, conversation, settings, &setup, nullptr, kMemoryFlushLimit},
      CancellationToken()));
  const auto calls = provider->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.system_prompt.view(), "turn prompt");
  // The whole conversation (the checkpoint as its summary) and the prompt.
  ASSERT_EQ(calls[0].request.messages.size(), conversation.size() + 1);
  EXPECT_NE(text_of(calls[0].request.messages.front()).find("earlier"), std::string::npos);
  // The cut is searched without the leading summary, so its index is one lower than in
  // conversation. A cut at 4, say, means conversation[5], hence the cut + 1 below.
  const std::size_t cut = agent::find_compaction_cut(std::span(conversation).subspan(1), settings.keep_recent_tokens)
                              .first_kept_index;
  // The kept messages are still in view in this form, so the prompt has to name the first of them
  // to tell the model where the summarized part ends.
  EXPECT_EQ(text_of(calls[0].request.messages.back()),
            housekeeping_prompt(agent::describe_cut_message(conversation[cut + 1])));
  EXPECT_EQ(count_lines(log, "memory flushed before compaction bot=Ada writes=0"), 1u);
}

TEST_F(FlushTest, ATimedOutFlushIsLoggedAndTheSummaryFollows) {
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("DONE"), testing::text_reply("S1")});
  // Holds back the provider's replies, so the flush is left waiting until its limit passes.
  provider->hold();
  CompactChatInput in = input(provider);
  in.flush_limit = std::chrono::seconds(120);
  testing::LogCapture log("warn");
  auto run = loop.start(compact_chat(f.app(), std::move(in), CancellationToken()));
  // Lets the flush send its request and start waiting before time moves; otherwise the 120 seconds
  // could pass before its limit is running.
  loop.run_until_idle();
  loop.advance(std::chrono::seconds(120));
  // Released only after the limit has passed, so the flush ends by its timeout and the summary can
  // still get its answer.
  provider->release();
  CompactOutcome outcome = loop.run(run.join());
  EXPECT_EQ(count_lines(log, "memory flush before compaction timed out bot=Ada"), 1u);
  EXPECT_TRUE(std::holds_alternative<compact_outcome::Compacted>(outcome));
}

}  // namespace
}  // namespace zelto::turn
