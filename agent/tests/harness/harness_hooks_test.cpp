/*
 * Drives a HookRegistry through its dispatch and notify calls with scripted hooks, and checks
 * which hooks run, in what order, and how their answers combine. The tests register hooks, run a
 * dispatch task on a TestLoop, then compare the returned value or the shared log that the hooks
 * write to. Transform, request and tool dispatches hand one hook's changes on to the next, while a
 * blocked call or a compaction decision ends the chain early. The notify calls need no loop and
 * return nothing, so there the log alone shows what happened.
 */
#include "agent/src/harness/harness_hooks.hpp"

#include <gtest/gtest.h>

#include "agent/tests/harness/scripted_hook.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

using testing::harness::ScriptedHook;
using testing::TestLoop;

// The hooks write into the `log` of this very object, so a Fixture has to stay where it is once a
// hook was added: a copy's log would get none of their entries.
struct Fixture {
  TestLoop loop;
  HookRegistry registry;
  std::vector<std::string> log;

  // With the default empty script a hook only leaves its log entry and answers nothing, which is
  // how the tests count calls without changing a result.
  void add(const std::string& name, ScriptedHook::Script script = {}) {
    registry.register_hook(name, std::make_shared<ScriptedHook>(name, log, std::move(script)));
  }
};

// The fixed 0 keeps two messages with the same text equal, which the comparisons of whole message
// lists rely on.
AgentMessage user(std::string_view text) { return UserMessage{{TextPart{SharedText(text)}}, 0}; }
json::Value arguments(int n) { return json::Value(json::Object{{"n", json::Value(n)}}); }

// Adding "a", "b" and "a" again must leave two hooks, not three, with the new "a" last: the log
// reads b, a. The unknown name in between shows that unregistering what was never there changes
// nothing.
TEST(HookRegistry, RegistrationReplacesAndMovesToTheEnd) {
  Fixture f;
  f.add("a");
  f.add("b");
  f.add("a");
  f.registry.unregister_hook("unknown");
  f.loop.run(f.registry.dispatch_transform({}, ""));
  EXPECT_EQ(f.log, (std::vector<std::string>{"b", "a"}));
  f.registry.unregister_hook("b");
  f.registry.unregister_hook("a");
  EXPECT_TRUE(f.registry.has_no_hooks());
}

TEST(HookRegistry, AHookThatRemovesItselfTakesEffectFromTheNextDispatch) {
  Fixture f;
  // Unregistering here drops the registry's own entry while the dispatch is still going through
  // the hooks, so the dispatch must not lose its place: "after" still has to be reached in the
  // same pass.
  f.add("self", {.transform = [&](TransformedMessages&) { f.registry.unregister_hook("self"); }});
  f.add("after");
  f.loop.run(f.registry.dispatch_transform({}, ""));
  EXPECT_EQ(f.log, (std::vector<std::string>{"self", "after"}));
  f.loop.run(f.registry.dispatch_transform({}, ""));
  // The log is never cleared, so this is the first pass's two entries plus a single "after" from
  // the second pass.
  EXPECT_EQ(f.log, (std::vector<std::string>{"self", "after", "after"}));
}

TEST(HookRegistry, TransformChainsTheHooks) {
  Fixture f;
  const std::vector<AgentMessage> input{user("one")};
  // With no hook registered the input must come back as it went in; this also fixes the baseline
  // for the chained call below.
  const TransformedMessages unchanged = f.loop.run(f.registry.dispatch_transform(input, "text"));
  EXPECT_EQ(unchanged.messages, input);
  EXPECT_EQ(unchanged.text, "text");
  f.add("first", {.transform = [](TransformedMessages& t) { t.messages.push_back(user("two")); }});
  // Appends the number of messages this hook was given. It gets 2 because "first" already pushed
  // one, so "n=" becomes "n=2"; had it been given the original input, the text would end in 1.
  f.add("second", {.transform = [](TransformedMessages& t) { t.text += std::to_string(t.messages.size()); }});
  const TransformedMessages chained = f.loop.run(f.registry.dispatch_transform(input, "n="));
  EXPECT_EQ(chained.messages, (std::vector<AgentMessage>{user("one"), user("two")}));
  EXPECT_EQ(chained.text, "n=2");
}

// Patches are merged into the options before the next hook is asked, so a later hook sees earlier
// headers, and a later patch leaves alone what it does not set.
TEST(HookRegistry, EveryRequestHookIsCalledAndSeesTheEarlierPatches) {
  Fixture f;
  std::optional<std::string> seen_by_second;
  f.add("first", {.request = [](const RequestOptions&) {
                   RequestOptionsPatch patch;
                   patch.headers["x-a"] = "1";
                   return std::optional(patch);
                 }});
  // A hook without an answer in the middle: it must still be called, and must not break the chain
  // between the two that do patch.
  f.add("quiet");
  f.add("second", {.request = [&](const RequestOptions& options) {
                    // Looks the header up with find, so a missing one leaves `seen_by_second`
                    // empty and fails the check below rather than throwing inside the hook.
                    if (auto it = options.headers.find("x-a"); it != options.headers.end()) seen_by_second = it->second;
                    RequestOptionsPatch patch;
                    patch.session_id = std::optional<std::string>("s2");
                    return std::optional(patch);
                  }});
  RequestOptions options;
  options.session_id = "s1";
  const RequestOptions result = f.loop.run(f.registry.dispatch_request(true, 1, options));
  // The entries carry the two leading arguments of dispatch_request, so this checks the call order
  // and that each hook is told the same true and 1.
  EXPECT_EQ(f.log, (std::vector<std::string>{"first true 1", "quiet true 1", "second true 1"}));
  EXPECT_EQ(seen_by_second, "1");
  EXPECT_EQ(result.headers.at("x-a"), "1");
  // "s2" replaces the caller's "s1", while the header from the first patch survives the second
  // patch, which set no headers.
  EXPECT_EQ(result.session_id, "s2");
}

TEST(HookRegistry, BeforeToolDispatches) {
  const ToolCall call{SharedText("c1"), SharedText("t"), json::Value(json::Object{})};
  // `called` is needed beside the outcome: no hooks and two silent hooks both give NoToolChange,
  // and only the count of log entries tells them apart.
  struct Case {
    const char* name;
    std::vector<ScriptedHook::Script> hooks;
    BeforeToolOutcome expected;
    std::size_t called;
  };
  // Makes each hook leave a digit, so the result shows both order and chaining. From n = 0,
  // change_to(1) gives 0 * 10 + 1 = 1 and change_to(2) then gives 1 * 10 + 2 = 12. The reverse
  // order would give 21, and a second hook that saw the original arguments would give 2.
  auto change_to = [](int n) {
    return ScriptedHook::Script{.before_tool = [n](const ToolCall&, const json::Value& current) {
      // Each hook adds its number to what it was given.
      const int before = static_cast<int>(*current.find("n")->as_i64());
      return std::optional(ToolCallDecision{arguments(before * 10 + n), std::nullopt, false});
    }};
  };
  // Gives new arguments along with the block. The expected BlockedCall holds just the reason and
  // the flag, so neither this 99 nor the change made by the hook before it may show up in the
  // outcome.
  const ScriptedHook::Script block{.before_tool = [](const ToolCall&, const json::Value&) {
    return std::optional(ToolCallDecision{arguments(99), std::string("not allowed"), true});
  }};
  const Case cases[] = {
      {"no hooks", {}, NoToolChange{}, 0},
      {"no answers", {{}, {}}, NoToolChange{}, 2},
      {"a change, then a block, then nobody", {change_to(1), block, change_to(2)}, BlockedCall{"not allowed", true}, 2},
      {"two changes: the second sees the first", {change_to(1), change_to(2)}, ChangedArguments{arguments(12)}, 2},
  };
  // A new Fixture for each case keeps hooks and log entries of one case out of the count of the
  // next.
  for (const Case& c : cases) {
    Fixture f;
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    for (std::size_t i = 0; i < c.hooks.size(); ++i) f.add("h" + std::to_string(i), c.hooks[i]);
#pragma GCC diagnostic pop
    const BeforeToolOutcome outcome = f.loop.run(f.registry.dispatch_before_tool(call, arguments(0)));
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_EQ(f.log.size(), c.called) << c.name;
  }
}

TEST(HookRegistry, AfterToolAccumulatesThePartsThatWereSet) {
  const ToolCall call{SharedText("c1"), SharedText("t"), json::Value(json::Object{})};
  ToolResult result;
  result.content.push_back(TextPart{SharedText("out")});
  result.details = json::Value("kept");
  {
    // Without hooks the answer is nullopt rather than an empty patch, so a caller can tell that
    // nothing was changed.
    Fixture f;
    EXPECT_EQ(f.loop.run(f.registry.dispatch_after_tool(call, arguments(0), result, false)), std::nullopt);
  }
  Fixture f;
  std::optional<bool> error_seen_by_second;
  f.add("flag", {.after_tool = [](const ToolResult&, bool) {
                  ToolResultPatch patch;
                  patch.is_error = true;
                  return std::optional(patch);
                }});
  // Is told is_error = true although the dispatch was given false, because the patch from "flag"
  // is already applied. Its own empty answer must not wipe that patch.
  f.add("second", {.after_tool = [&](const ToolResult& seen, bool is_error) {
                    error_seen_by_second = is_error;
                    EXPECT_EQ(seen.content, (std::vector<ContentPart>{TextPart{SharedText("out")}}));
                    return std::optional<ToolResultPatch>();
                  }});
  const std::optional<ToolResultPatch> patch = f.loop.run(f.registry.dispatch_after_tool(call, arguments(0), result, false));
  // Comparing with a patch that has only the flag proves that content and details stay unset,
  // instead of being filled in from the result.
  ToolResultPatch only_flag;
  only_flag.is_error = true;
  EXPECT_EQ(patch, only_flag);
  EXPECT_EQ(error_seen_by_second, true);

  // Registered last, so "second" still sees the old content "out" when the dispatch runs again.
  // This hook sets the flag back to false, and the later value has to win over the true from
  // "flag".
  f.add("content", {.after_tool = [](const ToolResult&, bool) {
                     ToolResultPatch patch;
                     patch.content = std::vector<ContentPart>{TextPart{SharedText("new")}};
                     patch.is_error = false;
                     return std::optional(patch);
                   }});
  const auto combined = f.loop.run(f.registry.dispatch_after_tool(call, arguments(0), result, false));
  ASSERT_TRUE(combined.has_value());
  EXPECT_EQ(combined->content, (std::vector<ContentPart>{TextPart{SharedText("new")}}));
  EXPECT_EQ(combined->is_error, false);
  // No hook set details, so the combined patch leaves them out even though the result itself holds
  // "kept".
  EXPECT_FALSE(combined->details.has_value());
}

TEST(HookRegistry, BeforeCompactionStopsAtTheFirstDecision) {
  const std::vector<AgentMessage> messages{user("a")};
  CompactionResult supplied;
  supplied.summary = "S";
  struct Case {
    const char* name;
    std::vector<ScriptedHook::Script> hooks;
    BeforeCompactionOutcome expected;
    std::size_t called;
  };
  const ScriptedHook::Script veto{.before_compaction = [](std::span<const AgentMessage>) {
    return std::optional<CompactionDecision>(CompactionVeto{});
  }};
  const ScriptedHook::Script supply{.before_compaction = [&](std::span<const AgentMessage>) {
    return std::optional<CompactionDecision>(supplied);
  }};
  // In the second case h0 has no opinion, h1 vetoes and h2 is never asked, hence 2 calls. In the
  // third the supplied result is itself the decision, so the veto behind it is not reached and the
  // count is 1.
  const Case cases[] = {
      {"no hooks", {}, ContinueCompaction{}, 0},
      {"nothing, then a veto, then nobody", {{}, veto, supply}, CompactionVeto{}, 2},
      {"a supplied result", {supply, veto}, supplied, 1},
  };
  for (const Case& c : cases) {
    Fixture f;
    // GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
    for (std::size_t i = 0; i < c.hooks.size(); ++i) f.add("h" + std::to_string(i), c.hooks[i]);
#pragma GCC diagnostic pop
    const auto outcome =
        f.loop.run(f.registry.dispatch_before_compaction(CompactionReason::Threshold, messages, std::nullopt));
    EXPECT_EQ(outcome, c.expected) << c.name;
    EXPECT_EQ(f.log.size(), c.called) << c.name;
  }
}

// The notifications go to every hook in order with the argument, on the
// calling thread, and a hook that removes itself is kept alive until its
// call returns, while the hooks after it are still told.
TEST(HookRegistry, NotificationsTellEveryHookAndKeepARemovedOneAlive) {
  Fixture f;
  std::weak_ptr<HarnessHook> leaving;
  f.add("a");
  auto hook = std::make_shared<ScriptedHook>("leaving", f.log, ScriptedHook::Script{
      .reply = [&](const AssistantMessage&) {
        f.registry.unregister_hook("leaving");
        // Runs after the registry has let go of the hook, so the weak pointer is still valid only
        // if the notification itself holds a reference.
        f.log.push_back(leaving.expired() ? "gone during its call" : "held during its call");
      }});
  leaving = hook;
  // Moved, not copied: a local pointer left behind would keep the hook alive and make the checks
  // on `leaving` meaningless.
  f.registry.register_hook("leaving", std::move(hook));
  f.add("b");

  f.registry.notify_agent_event(agent_event::TurnStart{});
  AssistantMessage reply;
  reply.model = SharedText("m-1");
  f.registry.notify_reply(reply);
  EXPECT_TRUE(leaving.expired());
  f.registry.notify_reply(reply);
  // The hook logs an event by its variant index; computing it here keeps the test independent of
  // the order of the event types.
  const std::string turn_start = std::to_string(AgentEvent(agent_event::TurnStart{}).index());
  EXPECT_EQ(f.log, (std::vector<std::string>{"a event " + turn_start, "leaving event " + turn_start,
                                             "b event " + turn_start, "a reply m-1", "leaving reply m-1",
                                             "held during its call", "b reply m-1", "a reply m-1", "b reply m-1"}));
}

}  // namespace
}  // namespace zelto::agent
