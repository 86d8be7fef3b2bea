// Permission requests and the permission hook: the card a request posts,
// how each way of ending it settles the card, the races between answers,
// new messages and the time-out, and the hook's decisions for plugin tools
// with a fake reviewer.
#include "runner/src/bots/permissions/permission_requests.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/bots/permissions/permission_hook.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/tests/support/eventually.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"
#include "runner/tests/support/uuid_check.hpp"
#include "runner/tests/support/pending_permission_ids.hpp"
#include "runner/src/bots/permissions/check_run_guard.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/fake_tool.hpp"

namespace zelto::permissions {
namespace {

using namespace std::chrono_literals;

using testing::shared_runtime;

// Checks the permission texts and rule lookup, then ask_permission() with each way a request can
// end, then request_tool_permission() for plugin tools and CheckRunGuard. The PermissionTest
// fixture holds bot b1 in two chats and a plugin whose server really starts. Requests run as
// coroutines on a shared runtime, so a test first waits until a request is pending, then answers,
// cancels or moves the clock, and collects the outcome with a blocking join. Cards are read back
// from the store to see how each request was settled.
TEST(PermissionTexts, SummaryWordsAndRules) {
  // Five fields go in, in the order e to a. The summary shows the first four by name, a to d,
  // drops e, and collapses the spaces in the value of d.
  const json::Value five = *json::parse(R"({"e":5,"d":" x  y ","c":true,"b":[1],"a":1})");
  EXPECT_EQ(summarize_tool_call("create_issue", five), "create_issue \u00b7 a: 1, b: [1], c: true, d: x y");
  // A value is cut at 60 characters: 61 letters become 60 and an ellipsis, while exactly 60 stay
  // whole.
  const json::Value long_value = json::Object{{"title", std::string(61, 'v')}};
  EXPECT_EQ(summarize_tool_call("t", long_value), "t \u00b7 title: " + std::string(60, 'v') + "\u2026");
  EXPECT_EQ(summarize_tool_call("t", json::Object{{"title", std::string(60, 'v')}}),
            "t \u00b7 title: " + std::string(60, 'v'));
  // An empty object, or arguments that are not an object, leave just the tool's name without the
  // separator.
  EXPECT_EQ(summarize_tool_call("t", *json::parse("{}")), "t");
  EXPECT_EQ(summarize_tool_call("t", *json::parse("[1,2]")), "t");

  for (const char* word : {"once", "allow", "allowed"}) EXPECT_EQ(permission_outcome_of_word(word), PermissionOutcome::allow);
  EXPECT_EQ(permission_outcome_of_word("always"), PermissionOutcome::always);
  for (const char* word : {"deny", "denied"}) EXPECT_EQ(permission_outcome_of_word(word), PermissionOutcome::deny);
  // Words must match exactly, case included; an unknown one gives no outcome instead of counting
  // as a denial.
  for (const char* word : {"Allow", "yes", ""}) EXPECT_EQ(permission_outcome_of_word(word), std::nullopt);

  roster::AutoReview settings;
  // Rule 1 names no tool and is passed over, rules 2 and 3 both name kit/make and the earlier one
  // wins, and rule 4 names a longer tool that must not match.
  settings.rules = {{"1", "free", "allow", std::nullopt}, {"2", "first", "ask", "kit/make"},
                    {"3", "second", "allow", "kit/make"}, {"4", "near", "allow", "kit/make2"}};
  EXPECT_EQ(find_tool_permission_rule(settings, "kit", "make")->id, "2");
  // `mak` is the beginning of `make`, but a rule covers the whole tool name only.
  EXPECT_EQ(find_tool_permission_rule(settings, "kit", "mak"), std::nullopt);
  const std::optional<roster::AutoReviewRule> offered = mcp_tool_offered_rule("kit", "Kit", "make");
  ASSERT_TRUE(offered.has_value());
  EXPECT_EQ(offered->text, "use Kit make");
  EXPECT_EQ(offered->behavior, "allow");
  EXPECT_EQ(offered->tool, "kit/make");
  EXPECT_TRUE(testing::is_uuid_v4(offered->id)) << offered->id;
  // A tool named `install` is offered no standing rule.
  EXPECT_EQ(mcp_tool_offered_rule("kit", "Kit", "install"), std::nullopt);
}

struct PermissionTest : ::testing::Test {
  testing::PluginAppFixture p;
  std::vector<review::AutoReviewInput> reviewed;
  review::ReviewOutcome verdict = review::review_outcome::Ask{"It writes.", std::nullopt};

  PermissionTest() {
    roster::Bot bot = testing::AppFixture::sample_bot("b1");
    bot.runner_id = p.f.device_id();
    p.f.add_bot(bot);
    p.f.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
    // A second chat for the same bot, so that cancelling the requests of c1 can be seen to leave
    // those of c2 alone.
    p.f.add_chat(testing::AppFixture::sample_chat("c2", {"b1"}));
    // A server that starts: the checks look at its live listing.
    plugins::StdioServer stdio;
    stdio.command = testing::python3_program();
    stdio.args = {testing::scripted_mcp_server_script()};
    installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
      plugins::Installed kit = testing::installed_plugin("kit", {{"main", stdio}});
      // A name ending in a star matches by its beginning, one without a star only as a whole:
      // `get_issue` and `list` count as reading, `listing` does not.
      kit.manifest.tools.readonly = {"get_*", "list"};
      state.installed.push_back(std::move(kit));
    });
  }

  // The offered rule names the tool kit/make. The card itself does not show it, but an `always`
  // answer saves it.
  PermissionAsk ask(std::string chat = "c1") {
    PermissionAsk request;
    request.card.plugin_id = "kit";
    request.card.plugin_name = "Kit";
    request.card.tool = "make";
    request.card.summary = "make · a: 1";
    request.card.arguments = json::Object{{"a", 1}};
    request.card.reason = "It writes.";
    request.chat_id = std::move(chat);
    request.bot_id = "b1";
    request.offered_rule = mcp_tool_offered_rule("kit", "Kit", "make");
    return request;
  }

  std::vector<std::string> pending_ids() { return testing::pending_permission_ids(p.app()); }
  // The one waiting request's id, once it waits.
  std::string waiting_id() {
    // The request is registered on the runtime, not by the calling thread, so it has to be waited
    // for. This expects exactly one pending request; a test with two reads pending_ids() itself.
    EXPECT_TRUE(testing::eventually([&] { return pending_ids().size() == 1; }));
    const std::vector<std::string> ids = pending_ids();
    return ids.empty() ? std::string() : ids[0];
  }
  std::vector<chat::PermissionBody> cards(std::string_view chat = "c1") {
    std::vector<chat::PermissionBody> found;
    auto messages = store::read_chat_messages(p.app().store, chat);
    // A failed read gives an empty list and no test failure here, since this helper is also polled
    // inside eventually().
    if (!messages.ok()) return found;
    for (const chat::Message& message : *messages) {
      if (const auto* card = std::get_if<chat::PermissionBody>(&message.body)) found.push_back(*card);
    }
    return found;
  }
  // Returns while the request is still open. It has to be ended by an answer, a stop, a new
  // message or the clock before finish() can return.
  JoinHandle<PermissionOutcome> start(PermissionAsk request) {
    return spawn(shared_runtime().executor(), ask_permission(p.f.shared_app(), std::move(request)));
  }
  PermissionOutcome finish(JoinHandle<PermissionOutcome>& handle) { return shared_runtime().block_on(handle.join()); }

  ToolCallCheck call(std::string tool, McpToolFacts facts) {
    ToolCallCheck check;
    check.app = p.f.shared_app();
    check.call_id = "call-1";
    check.tool_name = tool;
    check.arguments = json::Object{{"a", 1}};
    check.chat_id = "c1";
    check.bot = *roster::find_bot(p.app(), "b1");
    check.working_folder = p.f.home();
    // Knows just the tool under test, by the name used in the call, and has no facts for other
    // names.
    check.find_mcp_tool = [tool, facts](std::string_view name) -> std::optional<McpToolFacts> {
      if (name == tool) return facts;
      return std::nullopt;
    };
    check.reviewer = [this](review::AutoReviewInput input) -> Task<review::ReviewOutcome> {
      reviewed.push_back(std::move(input));
      co_return verdict;
    };
    return check;
  }
  static McpToolFacts tool(std::string listed, int kind = 0) { return McpToolFacts{"kit", "Kit", "main", listed, kind}; }
};

TEST_F(PermissionTest, TheCardAndHowEachAnswerSettlesIt) {
  struct Case {
    PermissionOutcome answer;
    std::string decision;
  };
  // The cards of earlier rounds stay in the chat, so the number to wait for grows by one each
  // round.
  std::size_t asked = 0;
  for (const Case& c : std::vector<Case>{{PermissionOutcome::allow, "allowed"},
                                         {PermissionOutcome::deny, "denied"},
                                         {PermissionOutcome::always, "always"}}) {
    auto handle = start(ask());
    const std::string id = waiting_id();
    // The request waits before its card is written.
    ++asked;
    ASSERT_TRUE(testing::eventually([&] { return cards().size() == asked; }));
    const std::vector<chat::PermissionBody> posted = cards();
    EXPECT_EQ(posted.back().decision, "pending");
    EXPECT_EQ(posted.back().rule, std::nullopt);  // the offered rule names a tool
    EXPECT_EQ(posted.back().reason, "It writes.");
    EXPECT_TRUE(answer_permission_request(p.app(), id, c.answer));
    // One answer settles the request; a second one is turned down, so two clients answering
    // together cannot both win.
    EXPECT_FALSE(answer_permission_request(p.app(), id, c.answer));
    EXPECT_EQ(finish(handle), c.answer);
    // Read after finish(), because the decision is written to the card while the request ends.
    EXPECT_EQ(cards().back().decision, c.decision);
  }
  // Allow and deny leave no trace in the settings. Just `always` saves the offered rule, this time
  // with the tool named, so later calls can be matched without a review.
  const roster::AutoReview settings = roster::auto_review_settings(p.app());
  ASSERT_EQ(settings.rules.size(), 1u);
  EXPECT_EQ(settings.rules[0].text, "use Kit make");
  EXPECT_EQ(settings.rules[0].tool, "kit/make");
  EXPECT_TRUE(testing::is_uuid_v4(settings.rules[0].id)) << settings.rules[0].id;
}

TEST_F(PermissionTest, TimeOutStopAndNewMessages) {
  auto expiring = start(ask());
  const std::string id = waiting_id();
  const auto deadline = p.f.clock().now() + permission_answer_limit;
  // The clock may move only once the request sleeps until this deadline. Advanced earlier, the
  // request would set its timer from the later time and stay open.
  ASSERT_TRUE(p.f.clock().wait_for_sleeper(deadline));
  p.f.clock().advance(permission_answer_limit);
  EXPECT_EQ(finish(expiring), PermissionOutcome::expired);
  EXPECT_EQ(cards().back().decision, "expired");
  // The late Allow neither counts nor rewrites the card, which the next line confirms.
  EXPECT_FALSE(answer_permission_request(p.app(), id, PermissionOutcome::allow));
  EXPECT_EQ(cards().back().decision, "expired");

  PermissionAsk stopped = ask();
  // Copied before the ask is moved into the coroutine; copies of a token share one state, so
  // cancelling this one stops the request.
  CancellationToken stop = stopped.cancel;
  auto stopping = start(std::move(stopped));
  (void)waiting_id();
  stop.cancel();
  // The caller sees a stop as a denial, but the card says dismissed, because the user did not
  // press deny.
  EXPECT_EQ(finish(stopping), PermissionOutcome::deny);
  EXPECT_EQ(cards().back().decision, "dismissed");

  // A new message in c1 supersedes c1's request only.
  auto in_c1 = start(ask("c1"));
  (void)waiting_id();
  // Started only after the c1 request is waiting, since waiting_id() expects a single one.
  auto in_c2 = start(ask("c2"));
  ASSERT_TRUE(testing::eventually([&] { return pending_ids().size() == 2; }));
  cancel_permission_requests(p.app(), "c1");
  EXPECT_EQ(finish(in_c1), PermissionOutcome::superseded);
  EXPECT_EQ(cards("c1").back().decision, "dismissed");
  // The request of c2 is still open and can be answered as usual.
  EXPECT_EQ(pending_ids().size(), 1u);
  EXPECT_TRUE(answer_permission_request(p.app(), pending_ids()[0], PermissionOutcome::allow));
  EXPECT_EQ(finish(in_c2), PermissionOutcome::allow);

  // A message queued while the request registers: superseded, nothing posted.
  const std::size_t before = cards().size();
  PermissionAsk queued = ask();
  // Covers a message that came before the request was registered: cancel_permission_requests()
  // could not have found the request then, so ask_permission() has to look for itself.
  queued.steering_waiting = [] { return true; };
  EXPECT_EQ(shared_runtime().block_on(ask_permission(p.f.shared_app(), std::move(queued))), PermissionOutcome::superseded);
  EXPECT_EQ(cards().size(), before);
  EXPECT_TRUE(pending_ids().empty());

  // An already stopped turn posts nothing.
  PermissionAsk late = ask();
  // Cancelled before the request starts, so it must end without waiting for an answer.
  late.cancel.cancel();
  EXPECT_EQ(shared_runtime().block_on(ask_permission(p.f.shared_app(), std::move(late))), PermissionOutcome::deny);
  EXPECT_EQ(cards().size(), before);
}

TEST_F(PermissionTest, ARemovedCardIsNotWrittenBack) {
  auto handle = start(ask());
  const std::string id = waiting_id();
  (void)roster::remove_message(p.app(), "c1", id, false);
  // The request outlives its card: the answer still counts and reaches the caller.
  EXPECT_TRUE(answer_permission_request(p.app(), id, PermissionOutcome::allow));
  EXPECT_EQ(finish(handle), PermissionOutcome::allow);
  // Settling normally writes the decision to the card. Doing so here would bring a deleted message
  // back into the transcript.
  EXPECT_EQ(roster::read_transcript_message(p.app(), "c1", id), std::nullopt);
}

TEST_F(PermissionTest, TheHookForPluginTools) {
  struct Case {
    std::string name;
    McpToolFacts tool;
    bool auto_review = true;
    // When set, the round saves one rule for kit/make with this behaviour; when empty, the round
    // has no rules at all.
    std::optional<std::string> rule_behavior;
    review::ReviewOutcome review = review::review_outcome::Ask{"It writes.", std::nullopt};
    bool unattended = false;
    // Doubles as the expectation of a card: rows with an answer must post exactly one, rows
    // without must post none.
    std::optional<PermissionOutcome> answer;
    // Expected: proceed, or the refusal; the card's reason; whether reviewed.
    std::optional<std::string> refusal;
    std::optional<std::string> card_reason;
    bool reviewed = false;
  };
  // `listing` starts with the pattern `list`, which has no star, so it does not count as reading
  // and needs permission.
  const std::string unattended_text =
      "listing needs the user's permission (It writes.), and nobody is here to give it. Report what you would do; "
      "the user can add an Auto-review rule allowing it.";
  // The rows for reading tools keep the default Ask verdict, so they pass only if the reviewer is
  // never reached. A saved rule settles its tool without a review, but only while Auto-review is
  // on: switched off, even an allow rule leads to a card.
  const std::vector<Case> cases = {
      {.name = "resource", .tool = tool("list_mcp_resources", 1)},
      {.name = "pattern with star", .tool = tool("get_issue")},
      {.name = "equal pattern", .tool = tool("list")},
      {.name = "allowed by Auto-review", .tool = tool("make"), .review = review::review_outcome::Allow{}, .reviewed = true},
      {.name = "saved allow rule", .tool = tool("make"), .rule_behavior = "allow"},
      {.name = "saved ask rule",
       .tool = tool("make"),
       .rule_behavior = "ask",
       .answer = PermissionOutcome::allow,
       .card_reason = "Your rule: use Kit make"},
      {.name = "off ignores an allow rule",
       .tool = tool("make"),
       .auto_review = false,
       .rule_behavior = "allow",
       .answer = PermissionOutcome::allow},
      {.name = "asked, denied",
       .tool = tool("make"),
       .answer = PermissionOutcome::deny,
       .refusal = "The user did not allow make. Do not retry it; ask what they want instead.",
       .card_reason = "It writes.",
       .reviewed = true},
      {.name = "a prefix without star", .tool = tool("listing"), .unattended = true, .refusal = unattended_text,
       .reviewed = true},
      {.name = "unattended with Auto-review off",
       .tool = tool("make"),
       .auto_review = false,
       .unattended = true,
       .refusal = "make needs the user's permission (Auto-review is off, so every change asks), and nobody is here "
                  "to give it. Report what you would do; the user can add an Auto-review rule allowing it."},
  };
  for (const Case& c : cases) {
    reviewed.clear();
    roster::AutoReview settings;
    settings.is_enabled = c.auto_review;
    if (c.rule_behavior) settings.rules.push_back({"r1", "use Kit make", *c.rule_behavior, "kit/make"});
    // Replaces the whole settings, so no rule or switch from an earlier row reaches this one.
    p.app().roster.state.with_lock([&](roster::RosterState& state) { state.auto_review = settings; });
    verdict = c.review;
    ToolCallCheck check = call(c.tool.listed_name, c.tool);
    check.unattended = c.unattended;
    // Cards add up over the rows, so each row compares against the count from just before its
    // call.
    const std::size_t before = cards().size();
    auto handle = spawn(shared_runtime().executor(), request_tool_permission(std::move(check)));
    if (c.answer) {
      // Waits until the request is pending and then answers; rows without an answer must reach the
      // join below by themselves.
      EXPECT_TRUE(answer_permission_request(p.app(), waiting_id(), *c.answer)) << c.name;
    }
    const ToolCallVerdict verdict_given = shared_runtime().block_on(handle.join());
    // Compared as optionals, so a row without a refusal text also checks that the call proceeds.
    EXPECT_EQ(verdict_given.refusal, c.refusal) << c.name;
    EXPECT_EQ(reviewed.size(), c.reviewed ? 1u : 0u) << c.name;
    if (c.answer) {
      ASSERT_EQ(cards().size(), before + 1) << c.name;
      const chat::PermissionBody card = cards().back();
      // The reason is the reviewer's, or the text of the saved ask rule, or empty when Auto-review
      // is off.
      EXPECT_EQ(card.reason, c.card_reason) << c.name;
      EXPECT_EQ(card.tool, c.tool.listed_name) << c.name;
      EXPECT_EQ(card.summary, c.tool.listed_name + " \u00b7 a: 1") << c.name;
      EXPECT_EQ(card.rule, std::nullopt) << c.name;
    } else {
      EXPECT_EQ(cards().size(), before) << c.name;
    }
  }
}

TEST_F(PermissionTest, AnAlwaysAnswerLetsTheNextCallRunWithoutACard) {
  ToolCallCheck first = call("make", tool("make"));
  auto handle = spawn(shared_runtime().executor(), request_tool_permission(first));
  // `always` saves a rule for kit/make, and the second call below matches it before a review or a
  // card comes up.
  EXPECT_TRUE(answer_permission_request(p.app(), waiting_id(), PermissionOutcome::always));
  EXPECT_TRUE(shared_runtime().block_on(handle.join()).proceeds());
  const std::size_t posted = cards().size();
  // Drops the review made for the first call, so the check at the end counts the second call
  // alone.
  reviewed.clear();
  EXPECT_TRUE(shared_runtime().block_on(request_tool_permission(call("make", tool("make")))).proceeds());
  EXPECT_EQ(cards().size(), posted);
  EXPECT_TRUE(reviewed.empty());
}

// Takes the place of the real invoker behind CheckRunGuard: it runs no tool and counts the calls
// that the guard let through.
class CountingInvoker final : public agent::ToolInvoker {
 public:
  Task<agent::ToolCallOutcome> invoke(std::shared_ptr<const agent::Tool>, std::string, json::Value,
                                      CancellationToken) override {
    ++ran;
    co_return agent::ToolCallOutcome{agent::tool_result_from_string("ran"), false, false};
  }
  int ran = 0;
};

TEST_F(PermissionTest, TheLiveListingDecidesWhatOnlyReads) {
  // Both rounds use the same server script and tool; only the read-only argument differs, and with
  // it what the server says about `echo` in its tool list.
  for (const bool hinted : {true, false}) {
    const std::string id = hinted ? "hinted" : "plain";
    plugins::StdioServer server;
    server.command = testing::python3_program();
    server.args = {testing::scripted_mcp_server_script(), hinted ? "read-only" : ""};
    installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
      state.installed.push_back(testing::installed_plugin(id, {{"main", server}}));
    });
    // Apart from the plugin's id and name, these facts are equal in both rounds, so the difference
    // in review has to come from the live listing.
    const McpToolFacts facts{id, "Plugin " + id, "main", "echo", 0};
    reviewed.clear();
    verdict = review::review_outcome::Allow{};
    const ToolCallVerdict given = shared_runtime().block_on(request_tool_permission(call(id + "__echo", facts)));
    EXPECT_TRUE(given.proceeds()) << id;
    // The hinted tool passes with no review; the plain one is reviewed once, and Allow lets it
    // proceed.
    ASSERT_EQ(reviewed.size(), hinted ? 0u : 1u) << id;
    // Where the catalogue last saw the tool is only where the look starts:
    // a list that changed since is searched by name.
    McpToolFacts moved = facts;
    // Another position than the one in `facts`. The outcome must stay the same: the plain tool is
    // reviewed again, making two in all, and the hinted one still not.
    moved.listed_position = 3;
    EXPECT_TRUE(shared_runtime().block_on(request_tool_permission(call(id + "__echo", moved))).proceeds()) << id;
    ASSERT_EQ(reviewed.size(), hinted ? 0u : 2u) << id;
    if (!hinted) {
      // The description comes from the server's own list, and the tool goes by its listed name
      // `echo`, not by the call's name plain__echo.
      EXPECT_EQ(reviewed[0].description, "Echoes");
      EXPECT_EQ(reviewed[0].service, "Plugin plain");
      EXPECT_EQ(reviewed[0].tool, "echo");
    }

    CountingInvoker inner;
    // The guard asks nobody. A tool that only reads is passed on to `inner`; another one is not
    // run.
    CheckRunGuard guard(p.f.shared_app(), inner, [&](std::string_view) { return std::optional<McpToolFacts>(facts); });
    CancellationToken cancel;
    const agent::ToolCallOutcome outcome =
        shared_runtime().block_on(guard.invoke(testing::fake_tool(id + "__echo"), "check-1", json::Object{}, cancel));
    EXPECT_EQ(inner.ran, hinted ? 1 : 0) << id;
    EXPECT_EQ(outcome.is_error, !hinted) << id;
    // A held-back call also cancels the token it was given, so the whole run stops rather than
    // going on without that tool's result.
    EXPECT_EQ(cancel.is_cancelled(), !hinted) << id;
  }
}

// A server that cannot start fails the call with its start error at once,
// even for a tool it once listed as read-only: there is nothing to review
// or approve until it is live.
TEST_F(PermissionTest, AServerThatCannotStartFailsTheCallBeforeAnyReviewOrCard) {
  plugins::StdioServer server;
  // A path that does not exist, so starting the server fails straight away instead of waiting for
  // a connection.
  server.command = "/nonexistent/zelto-test-server";
  installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
    state.installed.push_back(testing::installed_plugin("gone", {{"main", server}}));
  });
  const McpToolFacts facts{"gone", "Plugin gone", "main", "read_notes", 0};
  const ToolCallVerdict given = shared_runtime().block_on(request_tool_permission(call("gone__read_notes", facts)));
  ASSERT_TRUE(given.refusal.has_value());
  // The refusal has to name the program, so that the reader can see which command failed to start.
  EXPECT_NE(given.refusal->find("/nonexistent/zelto-test-server"), std::string::npos) << *given.refusal;
  // The default verdict is Ask, so going on past the failed start would have left a review and a
  // waiting card.
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(cards().empty());
  EXPECT_TRUE(pending_ids().empty());
}

TEST_F(PermissionTest, AStopWhileTheServerConnectsEndsTheCallStopped) {
  // The server reads but never answers the handshake, so the live look at
  // its tool list waits until the turn stops.
  const std::filesystem::path starts = p.f.home() / "mute-starts.txt";
  plugins::StdioServer server;
  server.command = testing::python3_program();
  server.args = {testing::scripted_mcp_server_script(), "mute"};
  // The script leaves this file behind when it starts, which tells the test that the server
  // process is up.
  server.env = {{"MCP_STARTS", starts.string()}};
  installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
    state.installed.push_back(testing::installed_plugin("mute", {{"main", server}}));
  });
  // With Allow, a call that got past the tool list would proceed, so the refusal below shows that
  // it ended while still connecting.
  verdict = review::review_outcome::Allow{};
  ToolCallCheck check = call("mute__echo", McpToolFacts{"mute", "Plugin mute", "main", "echo", 0});
  // Taken before the check is moved into the coroutine; it shares its state with the token the
  // gate watches.
  CancellationToken stop = check.cancel;
  auto handle = spawn(shared_runtime().executor(), request_tool_permission(std::move(check)));
  // Stopping any earlier could end the call before the connection was even tried, which is a
  // different case.
  ASSERT_TRUE(testing::eventually([&] { return std::filesystem::exists(starts); }));
  stop.cancel();
  const ToolCallVerdict given = shared_runtime().block_on(handle.join());
  // A stop at this stage has a text of its own and is not worded as a denial, since the user was
  // not asked anything.
  EXPECT_EQ(given.refusal, "Stopped");
  EXPECT_FALSE(given.superseded);
  EXPECT_TRUE(reviewed.empty());
  EXPECT_TRUE(cards().empty());
  EXPECT_TRUE(pending_ids().empty());
}

}  // namespace
}  // namespace zelto::permissions
