/*
 * Runs a whole Harness against scripted providers, tools and hooks, with no real model behind it.
 * A test builds a config, subscribes to events where it needs them, starts an operation on a
 * TestLoop, and then compares the returned messages, the held conversation, the requests the
 * provider got and the events. Only one operation may be active at a time; a held provider keeps a
 * run open so that the tests can probe it from outside. Scripted replies are used up in order, so
 * their order in a test has to match the requests the harness makes, summaries included.
 */
#include "agent/src/harness/harness.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/src/base/async/runtime.hpp"
#include "agent/src/compaction/compaction_message.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/compaction/compaction_fixtures.hpp"
#include "agent/tests/compaction/scripted_summaries.hpp"
#include "agent/tests/harness/scripted_hook.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/scripted_replies.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::FakeTool;
using testing::FakeToolCall;
using testing::ScriptedProvider;
using testing::TestLoop;
using testing::compaction::assistant;
using testing::compaction::provider_with_window;
using testing::compaction::Replies;
using testing::compaction::text_of_tokens;
using testing::compaction::texts_reply;
using testing::compaction::user;
using testing::harness::ScriptedHook;

using RunResult = Result<std::vector<AgentMessage>>;

// Retry is switched off so that a scripted error reply fails the run at once, rather than making
// the harness ask the provider again.
HarnessConfig config_with(std::shared_ptr<const Provider> provider) {
  HarnessConfig config;
  config.session_id = "session";
  config.provider = std::move(provider);
  config.auto_retry = false;
  return config;
}

// A provider whose one reply waits until the test releases it.
std::shared_ptr<ScriptedProvider> held_provider(std::string_view reply) {
  ScriptedProvider::Settings settings;
  // Until release() or an abort the run stays active, which gives the tests a steady state to look
  // at.
  settings.held = true;
  return std::make_shared<ScriptedProvider>(Replies{testing::text_reply(reply)}, settings);
}

// Takes what has already arrived and does not wait, so a second call returns just the events since
// the first.
std::vector<HarnessEvent> drain(HarnessEventReceiver& receiver) {
  std::vector<HarnessEvent> seen;
  while (auto event = receiver.try_receive()) seen.push_back(**event);
  return seen;
}

// Reads the first part of user and tool messages, which has to exist and be text: at() and
// std::get throw otherwise. Any further message type comes back as "custom".
std::string text_of(const AgentMessage& message) {
  if (const auto* u = std::get_if<UserMessage>(&message)) return std::get<TextPart>(u->content.at(0)).text.str();
  if (const auto* a = std::get_if<AssistantMessage>(&message)) return assistant_text(*a);
  if (const auto* r = std::get_if<ToolResultMessage>(&message)) return std::get<TextPart>(r->content.at(0)).text.str();
  return "custom";
}

// A run started in the background keeps its answer here (a join handle
// needs a value with a default).
Task<void> store(Task<RunResult> task, std::optional<RunResult>& out) { out.emplace(co_await std::move(task)); }

// Needs at least one recorded call with at least one message, since back() on an empty vector is
// undefined.
std::string last_request_user_text(const ScriptedProvider& provider) {
  const std::vector<ScriptedProvider::Call> calls = provider.calls();
  return text_of(calls.back().request.messages.back());
}

TEST(Harness, ARunningHarnessRefusesWhatWouldChangeIt) {
  TestLoop loop;
  auto provider = held_provider("hello");
  Harness harness(config_with(provider));
  // Has to outlive the background task, because store writes through a reference to it when the
  // run ends.
  std::optional<RunResult> added;
  auto running = loop.start(store(harness.prompt(std::string("hi")), added));
  // Carries the run as far as the held reply; before this the task has merely been started.
  loop.run_until_idle();
  ASSERT_TRUE(harness.is_running());
  EXPECT_TRUE(harness.handle().is_running());
  EXPECT_TRUE(harness.status().running);

  // Each operation below must come back with this error straight away. None may wait for the run
  // to end, which here would never happen, as the reply is released only afterwards.
  const std::string busy(kRunActive);
  EXPECT_EQ(harness.ensure_idle().error().message(), busy);
  EXPECT_EQ(harness.set_messages({user("replaced")}).error().message(), busy);
  EXPECT_EQ(loop.run(harness.prompt(std::string("again"))).error().message(), busy);
  EXPECT_EQ(loop.run(harness.continue_run()).error().message(), busy);
  EXPECT_EQ(loop.run(harness.run_next()).error().message(), busy);
  EXPECT_EQ(loop.run(harness.compact()).error().message(), busy);
  EXPECT_EQ(loop.run(harness.set_model("p", "m")).error().message(), busy);

  provider->release();
  loop.run(running.join());
  ASSERT_TRUE(added.has_value() && added->ok());
  EXPECT_FALSE(harness.is_running());
  // Two messages and no more: the refused "replaced" and "again" left no trace in the
  // conversation.
  ASSERT_EQ(harness.messages().size(), 2u);
  EXPECT_EQ(text_of(harness.messages()[0]), "hi");
  EXPECT_EQ(text_of(harness.messages()[1]), "hello");
  // The run returns the messages it added. They equal the whole conversation here because it began
  // empty.
  EXPECT_EQ(**added, harness.messages());
}

TEST(Harness, AbortEndsARunAndDoesNothingWithoutOne) {
  TestLoop loop;
  auto provider = held_provider("never");
  Harness harness(config_with(provider));
  HarnessEventReceiver events = harness.subscribe();
  const HarnessHandle handle = harness.handle();
  // An abort with no run must not be remembered: otherwise the run started below would already
  // have ended by the is_running check that follows its own abort.
  handle.abort();
  EXPECT_FALSE(handle.is_running());

  std::optional<RunResult> added;
  auto running = loop.start(store(harness.prompt(std::string("hi")), added));
  loop.run_until_idle();
  handle.abort();
  // abort() is a request: the run is still active until the loop gets to wind it down.
  EXPECT_TRUE(handle.is_running());
  loop.run(running.join());
  // An aborted run is not an error for the caller; that it was cut short is told by the outcome in
  // RunEnd.
  EXPECT_TRUE(added.has_value() && added->ok());
  EXPECT_FALSE(handle.is_running());
  const std::vector<HarnessEvent> seen = drain(events);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), HarnessEvent(harness_event::RunStart{"session"}));
  EXPECT_EQ(seen.back(), HarnessEvent(harness_event::RunEnd{"session", Outcome::aborted()}));
}

TEST(Harness, CancellingAQueuedItemReportsWhatRemains) {
  TestLoop loop;
  Harness harness(config_with(std::make_shared<ScriptedProvider>(Replies{})));
  HarnessEventReceiver events = harness.subscribe();
  const HarnessHandle handle = harness.handle();
  // The handle and the harness feed the same queue, so the ids run on from one to the other.
  EXPECT_EQ(handle.steer(user("a")), "q-1");
  EXPECT_EQ(harness.next_run(user("b")), "q-2");

  EXPECT_FALSE(handle.cancel_queued(loop.executor(), "q-9"));
  // cancel_queued is handed the loop's executor, so the loop is turned before each drain;
  // otherwise a late event could be missed and this check for silence would prove nothing.
  loop.run_until_idle();
  EXPECT_TRUE(drain(events).empty());

  EXPECT_TRUE(handle.cancel_queued(loop.executor(), "q-1"));
  loop.run_until_idle();
  const std::vector<QueuedItem> remaining{QueuedItem{user("b"), "q-2", QueueKind::NextRun}};
  // The event carries the whole queue as it stands after the removal, not the item that was
  // removed.
  EXPECT_EQ(drain(events), std::vector<HarnessEvent>{harness_event::QueueUpdate{remaining}});
  EXPECT_EQ(handle.queued(), remaining);

  EXPECT_TRUE(handle.cancel_queued(loop.executor(), "q-2"));
  loop.run_until_idle();
  // Removing the last item is reported too, with an empty list, so that a listener can clear its
  // view.
  EXPECT_EQ(drain(events), std::vector<HarnessEvent>{harness_event::QueueUpdate{}});
}

TEST(Harness, StatusReportsModelContextAndUsage) {
  TestLoop loop;
  Usage usage;
  usage.input = 3;
  usage.output = 4;
  usage.total_tokens = 7;
  // The same checks run with and without a known model. Only context_window may differ: 5000 when
  // the model is known, nothing when it is not.
  for (const bool with_model : {false, true}) {
    auto provider = provider_with_window(Replies{texts_reply({"ok"}, StopReason::Stop, usage)}, 5000, with_model);
    HarnessConfig config = config_with(provider);
    config.system_prompt = "abcde";  // 5 bytes: 2 tokens
    config.messages = {user(text_of_tokens(10))};
    config.tools = {testing::fake_tool("read"), testing::fake_tool("write")};
    Harness harness(std::move(config));
    HarnessStatus status = harness.status();
    EXPECT_EQ(status.model, (ModelIdentity{"scripted", "scripted-model"}));
    // 10 tokens of message plus 2 of system prompt make 12; the two tools add nothing to this
    // figure.
    EXPECT_EQ(status.context_tokens, 12u);
    EXPECT_EQ(status.context_window, with_model ? std::optional<std::uint64_t>(5000) : std::nullopt);
    EXPECT_EQ(status.message_count, 1u);
    EXPECT_FALSE(status.running);
    EXPECT_FALSE(status.auto_retry);
    // Usage counts what replies report, so it starts empty even though the conversation already
    // holds a message.
    EXPECT_EQ(status.usage, Usage{});
    EXPECT_EQ(harness.active_tool_names(), (std::vector<std::string>{"read", "write"}));

    ASSERT_TRUE(loop.run(harness.prompt(std::string("go"))).ok());
    status = harness.status();
    EXPECT_EQ(status.usage, usage);
    // The message from the config, the prompt and the reply: 1 + 1 + 1 = 3.
    EXPECT_EQ(status.message_count, 3u);
  }
  HarnessConfig config = config_with(std::make_shared<ScriptedProvider>(Replies{}));
  config.tools = {testing::fake_tool("read"), testing::fake_tool("write")};
  // An explicit list is kept as given, even a name that matches no tool; without a list, the names
  // of all configured tools are active, as checked above.
  config.active_tools = std::vector<std::string>{"write", "gone"};
  EXPECT_EQ(Harness(std::move(config)).active_tool_names(), (std::vector<std::string>{"write", "gone"}));
}

TEST(Harness, TheHandleWorksFromAnotherThreadDuringARun) {
  // Uses a real runtime with worker threads, since the point is to call the handle while the run
  // is live on another thread.
  Runtime runtime(Runtime::Options{.worker_threads = 4});
  auto provider = held_provider("never");
  Harness harness(config_with(provider));
  HarnessEventReceiver events = harness.subscribe();
  const HarnessHandle handle = harness.handle();
  // Has to start before block_on, which keeps this thread until the run ends; the thread waits for
  // the run by itself.
  std::thread other([&] {
    while (!handle.is_running()) std::this_thread::yield();
    for (int i = 0; i < 100; ++i) {
      const std::string id = handle.steer(user("s"));
      // The result is left unchecked because the run may already have taken the steer message, and
      // then there is nothing to cancel.
      handle.cancel_queued(runtime.executor(), id);
      const std::string later = handle.follow_up(user("f"));
      // This one can be checked: follow-ups are taken only when the run would end, and it cannot
      // get there while the reply is held.
      EXPECT_TRUE(handle.cancel_queued(runtime.executor(), later));
    }
    // The held reply is never released, so without this abort block_on would not return.
    handle.abort();
  });
  const RunResult added = runtime.block_on(harness.prompt(std::string("hi")));
  other.join();
  ASSERT_TRUE(added.ok());
  EXPECT_FALSE(harness.is_running());
  // Each follow-up was cancelled and each steer was cancelled or taken, so nothing may be left
  // over.
  EXPECT_TRUE(harness.queued().empty());
}

// A provider id whose constructor knows only the model "good".
ProviderConstructor good_model_only(std::string provider_id) {
  // Copies provider_id into the lambda, since the factory calls it long after this function has
  // returned.
  return [provider_id](std::optional<std::string_view> model_id,
                       std::optional<models::ThinkingLevel>) -> Result<std::shared_ptr<Provider>> {
    // An absent model id is refused as well, because an empty optional does not equal "good".
    if (model_id != std::optional<std::string_view>("good")) {
      return fail("Unknown model " + std::string(model_id.value_or("")));
    }
    ScriptedProvider::Settings settings;
    settings.provider_id = provider_id;
    settings.model_id = "good";
    return std::shared_ptr<Provider>(
        std::make_shared<ScriptedProvider>(Replies{testing::text_reply("from the new model")}, settings));
  };
}

std::shared_ptr<const ProviderFactory> good_model_factory() {
  // The lookup answers nothing for every variable, so the result does not depend on the
  // environment of the machine running the tests.
  const ProviderFactory no_environment({}, [](std::string_view) { return std::optional<std::string>(); });
  return std::make_shared<const ProviderFactory>(
      no_environment.with_provider("p", good_model_only("p")).with_provider("other", good_model_only("other")));
}

// Each operation is refused before it reaches the provider and must leave the conversation as it
// was. The last part covers a factory that is present but fails: its error is passed on and the
// old model stays in use.
TEST(Harness, EachOperationRaisesItsTabledError) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{});
  struct Case {
    const char* name;
    std::vector<AgentMessage> messages;
    std::function<Task<Status>(Harness&)> operation;
    std::string error;
  };
  // Brings operations that return messages to the plain Status of the table. The task is taken by
  // value so that the coroutine owns it across the await.
  auto as_status = [](Task<RunResult> task) -> Task<Status> {
    RunResult result = co_await std::move(task);
    if (!result) co_return fail(result.error());
    co_return ok_status();
  };
  const Case cases[] = {
      {"continue from nothing", {}, [&](Harness& h) { return as_status(h.continue_run()); },
       "No messages to continue from"},
      {"continue from a reply", {user("q"), assistant("a")}, [&](Harness& h) { return as_status(h.continue_run()); },
       "Cannot continue from message role: assistant"},
      {"unknown skill", {}, [&](Harness& h) { return as_status(h.invoke_skill("nope", "")); }, "Unknown skill nope"},
      {"unknown template", {}, [&](Harness& h) { return as_status(h.expand_template("nope", "")); },
       "Unknown prompt template nope"},
      {"no factory", {}, [](Harness& h) { return h.set_model("p", "m"); },
       "No provider factory: give the harness one to change models"},
      {"nothing to compact", {user("short")}, [](Harness& h) { return h.compact(); }, "Nothing to compact"},
  };
  for (const Case& c : cases) {
    HarnessConfig config = config_with(provider);
    config.messages = c.messages;
    Harness harness(std::move(config));
    const Status status = loop.run(c.operation(harness));
    ASSERT_FALSE(status.ok()) << c.name;
    EXPECT_EQ(status.error().message(), c.error) << c.name;
    EXPECT_EQ(harness.messages(), c.messages) << c.name;
  }
  // One provider is shared by all the cases, so a single zero covers them all, the refused
  // compaction included.
  EXPECT_EQ(provider->call_count(), 0u);

  HarnessConfig config = config_with(provider);
  config.provider_factory = good_model_factory();
  Harness harness(std::move(config));
  // The constructor's own message comes through unchanged, unlike the "No provider factory" error
  // of the table.
  EXPECT_EQ(loop.run(harness.set_model("p", "bad")).error().message(), "Unknown model bad");
  EXPECT_EQ(harness.model(), (ModelIdentity{"scripted", "scripted-model"}));
}

TEST(Harness, SetModelSwitchesProvidersAndReportsIt) {
  TestLoop loop;
  HarnessConfig config = config_with(std::make_shared<ScriptedProvider>(Replies{}));
  config.provider_factory = good_model_factory();
  Harness harness(std::move(config));
  HarnessEventReceiver events = harness.subscribe();
  // Both names have the same constructor behind them, so the provider id in the new identity shows
  // that "other" was really the one looked up.
  ASSERT_TRUE(loop.run(harness.set_model("other", "good")).ok());
  EXPECT_EQ(harness.model(), (ModelIdentity{"other", "good"}));
  const json::Value expected(json::Object{{"model", json::Value("good")}, {"provider", json::Value("other")}});
  EXPECT_EQ(drain(events), (std::vector<HarnessEvent>{harness_event::ConfigUpdate{"session", expected}}));
  const RunResult added = loop.run(harness.prompt(std::string("hi")));
  ASSERT_TRUE(added.ok());
  // The first provider has no replies at all, so this text can only come from the one the factory
  // built.
  EXPECT_EQ(text_of(added->back()), "from the new model");
}

TEST(Harness, RunNextPromptsWithEveryNextRunMessage) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("done")});
  Harness harness(config_with(provider));
  HarnessEventReceiver events = harness.subscribe();
  // With nothing queued, run_next succeeds with an empty list and starts no run, so not even a
  // RunStart is sent.
  const RunResult nothing = loop.run(harness.run_next());
  ASSERT_TRUE(nothing.ok());
  EXPECT_TRUE(nothing->empty());
  EXPECT_TRUE(drain(events).empty());

  harness.next_run(user("first"));
  // Queued between the two next-run messages on purpose, to show that it is neither sent with them
  // nor keeps the second one back.
  harness.follow_up(user("later"));
  harness.next_run(user("second"));
  const RunResult added = loop.run(harness.run_next());
  ASSERT_TRUE(added.ok());
  // The follow-up is no next-run message: it is taken when the run would
  // end, for a second turn.
  ASSERT_EQ(provider->call_count(), 2u);
  // A local copy of the recorded calls; `sent` refers into it, so it has to stay alive for the
  // checks below.
  const std::vector<ScriptedProvider::Call> calls = provider->calls();
  const std::vector<AgentMessage>& sent = calls[0].request.messages;
  // Both next-run messages go out in the one first request, in the order they were queued.
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(text_of(sent[0]), "first");
  EXPECT_EQ(text_of(sent[1]), "second");
  EXPECT_EQ(text_of(calls[1].request.messages.back()), "later");
  EXPECT_TRUE(harness.queued().empty());
}

TEST(Harness, ContinueRunsTheConversationOn) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("answer")});
  HarnessConfig config = config_with(provider);
  config.messages = {user("question")};
  Harness harness(std::move(config));
  HarnessEventReceiver events = harness.subscribe();
  const RunResult added = loop.run(harness.continue_run());
  ASSERT_TRUE(added.ok());
  // Only the reply counts as added; the question was already in the conversation and is not sent
  // back as new.
  ASSERT_EQ(added->size(), 1u);
  ASSERT_EQ(harness.messages().size(), 2u);
  EXPECT_EQ(text_of(harness.messages()[1]), "answer");
  const std::vector<HarnessEvent> seen = drain(events);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.front(), HarnessEvent(harness_event::RunStart{"session"}));
  EXPECT_EQ(seen.back(), HarnessEvent(harness_event::RunEnd{"session", Outcome::completed()}));
}

TEST(Harness, SkillsAndTemplatesPromptWithTheirExpansion) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("a"), testing::text_reply("b")});
  HarnessConfig config = config_with(provider);
  config.skills = {Skill{"pdf", "d", "Read PDFs.", "/s/pdf/SKILL.md", false}};
  // $1 is the first argument and ${@:2} all from the second on. The input below splits into x.cpp,
  // speed and "and style", where the quotes group two words and then disappear, which gives
  // "Review x.cpp for speed and style".
  config.templates = {PromptTemplate{"review", "", "Review $1 for ${@:2}", std::nullopt}};
  Harness harness(std::move(config));
  ASSERT_TRUE(loop.run(harness.invoke_skill("pdf", " a.pdf ")).ok());
  // The directory for references is the skill's location without its file name, and the argument "
  // a.pdf " follows the block with its outer spaces removed.
  EXPECT_EQ(last_request_user_text(*provider),
            "<skill name=\"pdf\" location=\"/s/pdf/SKILL.md\">\nReferences are relative to /s/pdf.\n\nRead PDFs.\n"
            "</skill>\n\na.pdf");
  ASSERT_TRUE(loop.run(harness.expand_template("review", "x.cpp speed 'and style'")).ok());
  EXPECT_EQ(last_request_user_text(*provider), "Review x.cpp for speed and style");
}

TEST(Harness, ARunReportsItsEventsAndAFailedReplyFailsIt) {
  TestLoop loop;
  auto provider = std::make_shared<ScriptedProvider>(Replies{testing::text_reply("ok"), testing::error_reply("boom")});
  Harness harness(config_with(provider));
  HarnessEventReceiver events = harness.subscribe();
  ASSERT_TRUE(loop.run(harness.prompt(std::string("one"))).ok());
  std::vector<std::size_t> kinds;
  // Compares kinds by variant index, so a change in the order of the HarnessEvent alternatives
  // changes the numbers expected below.
  for (const HarnessEvent& event : drain(events)) kinds.push_back(event.index());
  // RunStart, TurnStart, the prompt's start and end, the reply's start, its
  // updates and end, its usage, TurnEnd, RunEnd.
  ASSERT_GE(kinds.size(), 9u);
  // The number of reply updates is not fixed, so just the two ends are checked: 0 and 2 open the
  // run and its first turn, and 7, 15, 3, 1 are the reply's end, its usage, TurnEnd and RunEnd.
  // Without any updates the list comes to 9 kinds, hence the lower bound.
  EXPECT_EQ(kinds.front(), 0u);
  EXPECT_EQ(kinds[1], 2u);
  EXPECT_EQ((std::vector<std::size_t>(kinds.end() - 4, kinds.end())), (std::vector<std::size_t>{7, 15, 3, 1}));

  // The prompt still returns ok when the reply is an error: the failure is reported through the
  // RunEnd outcome, with the reply's text.
  ASSERT_TRUE(loop.run(harness.prompt(std::string("two"))).ok());
  const std::vector<HarnessEvent> second = drain(events);
  EXPECT_EQ(second.back(), HarnessEvent(harness_event::RunEnd{"session", Outcome::failed("boom")}));
}

TEST(Harness, CompactOnRequestReplacesTheConversation) {
  TestLoop loop;
  auto provider = provider_with_window(Replies{texts_reply({"## Goal\nManual"})}, 30000);
  HarnessConfig config = config_with(provider);
  // Small enough to split the conversation: counting from the end, "b" and the 20-token message
  // already cover 10 tokens, so these two are kept and the first two are summarized. With the
  // summary in front that makes 3 messages.
  config.compaction.keep_recent_tokens = 10;
  config.messages = {user(text_of_tokens(100)), assistant("a"), user(text_of_tokens(20)), assistant("b")};
  Harness harness(std::move(config));
  HarnessEventReceiver events = harness.subscribe();
  ASSERT_TRUE(loop.run(harness.compact()).ok());
  ASSERT_EQ(harness.messages().size(), 3u);
  std::vector<AgentMessage> head{harness.messages()[0]};
  EXPECT_EQ(compaction_summary_of(head).summary, "## Goal\nManual");
  const std::vector<HarnessEvent> seen = drain(events);
  // A compaction on request is no run: there is a start and an end, without RunStart or RunEnd
  // around them.
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], HarnessEvent(harness_event::CompactionStart{"session", CompactionReason::Manual}));
  EXPECT_EQ(std::get<harness_event::CompactionEnd>(seen[1]).reason, CompactionReason::Manual);
  EXPECT_EQ(std::get<harness_event::CompactionEnd>(seen[1]).outcome, Outcome::completed());
}

// One run: a tool queues a steer message, a hook blocks the other call, the
// grown context is compacted before the second turn, and the harness ends
// up holding the compacted conversation with what came after.
TEST(Harness, EndToEndSteerBlockAndCompaction) {
  TestLoop loop;
  // The replies are used in the order of the requests: the turn with two tool calls, then the
  // summary for the compaction, then the final turn. That is why three calls are expected for a
  // run of two turns.
  auto provider = provider_with_window(
      Replies{testing::tool_call_reply({{"c1", "work", "{}"}, {"c2", "danger", "{}"}}),
              texts_reply({"## Goal\nFinish the work"}), testing::text_reply("all done")},
      20000);
  HarnessConfig config = config_with(provider);
  config.system_prompt = "You help.";
  config.compaction.keep_recent_tokens = 10;
  config.messages = {user(text_of_tokens(4000, 'o')), assistant("old answer")};
  // The tool body needs a handle, but the harness can be built only once its tools exist. The body
  // captures this empty optional by reference, and it has to be filled before the first run.
  std::optional<HarnessHandle> handle;
  auto danger = FakeTool::make({.name = "danger"});
  config.tools = {FakeTool::make({.name = "work",
                                  .body = [&](FakeToolCall) -> Task<ToolOutput> {
                                    handle->steer(user("steer now"));
                                    co_return tool_result_text("worked");
                                  }}),
                  danger};
  Harness harness(std::move(config));
  handle = harness.handle();
  std::vector<std::string> hook_log;
  harness.hooks().register_hook(
      "guard", std::make_shared<ScriptedHook>(
                   "guard", hook_log,
                   ScriptedHook::Script{.before_tool = [](const ToolCall& call, const json::Value&) {
                     // No decision means the call goes ahead, so "work" still runs.
                     if (call.name.view() != "danger") return std::optional<ToolCallDecision>();
                     // Blocks with a reason and leaves the arguments alone; the reason then turns
                     // up as the text of the tool's result.
                     return std::optional(ToolCallDecision{std::nullopt, std::string("no danger"), false});
                   }}));
  HarnessEventReceiver events = harness.subscribe();

  const RunResult added = loop.run(harness.prompt(std::string("do it")));
  ASSERT_TRUE(added.ok());
  EXPECT_EQ(danger->call_count(), 0u);
  ASSERT_EQ(provider->call_count(), 3u);
  const std::vector<ScriptedProvider::Call> calls = provider->calls();
  // The last request went out on the compacted context, with the steer
  // message after it.
  const std::vector<AgentMessage>& last = calls[2].request.messages;
  // The steer message was queued during the first turn, yet it must follow the summary word for
  // word and not be folded into it.
  EXPECT_EQ(text_of(last.back()), "steer now");
  EXPECT_NE(text_of(last.front()).find("## Goal\nFinish the work"), std::string::npos);

  // Prompt, calls, two results, steer, final reply.
  ASSERT_EQ(added->size(), 6u);
  // Index 3 is the second tool result: 0 is the prompt, 1 the reply with the calls, 2 "worked". A
  // blocked call still gets a result, marked as an error, so that every call has its answer.
  EXPECT_EQ(text_of((*added)[3]), "no danger");
  EXPECT_TRUE(std::get<ToolResultMessage>((*added)[3]).is_error);

  // Differs from `added`: that lists everything the run produced, while this is the conversation
  // after compaction, where older messages have given way to the summary.
  const std::vector<AgentMessage>& held = harness.messages();
  ASSERT_GE(held.size(), 3u);
  std::vector<AgentMessage> head{held[0]};
  EXPECT_EQ(compaction_summary_of(head).summary, "## Goal\nFinish the work");
  EXPECT_EQ(text_of(held[held.size() - 2]), "steer now");
  EXPECT_EQ(text_of(held.back()), "all done");
  for (const AgentMessage& message : held) EXPECT_NE(text_of(message), "old answer");

  bool compacted = false;
  for (const HarnessEvent& event : drain(events)) {
    if (const auto* end = std::get_if<harness_event::CompactionEnd>(&event)) {
      // Each CompactionEnd overwrites the flag, so the last one decides. Threshold shows that the
      // context size set it off, not a request.
      compacted = end->outcome == Outcome::completed() && end->reason == CompactionReason::Threshold;
    }
  }
  EXPECT_TRUE(compacted);
}

}  // namespace
}  // namespace zelto::agent
