/*
 * Checks the two steps around a tool's execution: prepare_tool_call, which turns a model's call
 * into either a ReadyToolCall or a finished ToolCallOutcome, and finalize_tool_result, which
 * merges the after hook's answer into the tool's result. Both are table driven, and each row gets
 * a fresh TestLoop, hooks and config. Fake tools count their preparations and executions, and the
 * recording hooks show whether they were asked, so a row checks how far a call got as well as what
 * came out. The scripted provider has no replies because neither step asks the model for anything.
 */
#include "agent/src/agent_loop/tool_call_gate.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "agent/tests/support/message_printers.hpp"
#include "agent/tests/support/recording_hooks.hpp"
#include "agent/tests/support/scripted_provider.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::testing {
namespace {

using namespace agent;

// The parse result is unwrapped without a check, so the text must be valid JSON.
json::Value parsed(std::string_view text) { return json::parse(text).value(); }

// Strict enough to tell the cases apart: {"count":1} passes, {"count":"5"} passes only once it is
// coerced to 5, and {"count":"many"} breaks it.
json::Value count_schema() {
  return parsed(R"({"type":"object","properties":{"count":{"type":"integer"}},"required":["count"]})");
}

// Chooses what answer_for returns. None still installs a hook, which is asked but gives no answer.
enum class Hook { None, BlockNoReason, BlockEmptyReason, BlockWithReason, ReplaceArguments, CancelThenBlock };

// One row of the table. The defaults describe a valid call that nobody cancels or blocks, so a row
// names only what differs from that. When ready_tool is empty, finished_text, blocked and
// terminate describe the expected refusal.
struct GateCase {
  const char* name;
  std::vector<std::string> tools;  // names, in order; the first has count_schema()
  std::string call_name;
  std::string arguments = R"({"count":1})";
  bool cancelled = false;
  Hook hook = Hook::None;
  // Ready: the index of the tool that runs and its arguments; else Finished.
  std::optional<std::size_t> ready_tool;
  std::string ready_arguments;
  std::string finished_text;
  bool blocked = false;
  bool terminate = false;
  bool hook_asked = false;
  bool prepared = false;  // prepare_arguments was called
};

// The answers are filled by position: the reason, the replacement arguments, whether to block, and
// whether to terminate.
std::optional<BeforeToolCallAnswer> answer_for(Hook hook, const BeforeToolCallContext& context) {
  switch (hook) {
    case Hook::None:
      return std::nullopt;
    case Hook::BlockNoReason:
      // Blocking wins over the replacement arguments given with it. With no reason the gate
      // supplies its own text, "Tool execution was blocked".
      return BeforeToolCallAnswer{std::nullopt, parsed(R"({"count":7})"), true, true};
    case Hook::BlockEmptyReason:
      // An empty reason still counts as a reason: the result text is "" and not the default
      // wording.
      return BeforeToolCallAnswer{std::string(), std::nullopt, true, false};
    case Hook::BlockWithReason:
      return BeforeToolCallAnswer{std::string("Not now"), std::nullopt, true, false};
    case Hook::ReplaceArguments:
      // Breaks the schema (count must be an integer) and is used unchecked.
      return BeforeToolCallAnswer{std::string("ignored"), parsed(R"({"count":"many"})"), false, true};
    case Hook::CancelThenBlock:
      // The hook cancels the token and then blocks as well. Cancellation takes precedence, so the
      // outcome is "Operation aborted" with neither blocked nor terminate set, although the answer
      // asks for both.
      context.cancel.cancel();
      return BeforeToolCallAnswer{std::string("Blocked late"), std::nullopt, true, true};
  }
  // No enumerator gets here; without it, any other value would run off the end of the function.
  return std::nullopt;
}

// The rows fix the order of the checks. The lookup precedes the cancellation check, as a missing
// tool is reported even when cancelled. Cancellation and the object check precede
// prepare_arguments, and the hook comes after it. The token is looked at again after the hook,
// before its block is honoured.
TEST(PrepareToolCall, FindsChecksAndAsksTheHookInOrder) {
  // Names match exactly, with no trimming or case folding, so " read " appears in the message with
  // its own spaces. In "second name" the arguments {} are accepted because only the first tool has
  // the schema that requires count.
  const GateCase cases[] = {
      {.name = "no tools", .tools = {}, .call_name = "read", .finished_text = "Tool read not found"},
      {.name = "no tools, cancelled", .tools = {}, .call_name = "read", .cancelled = true,
       .finished_text = "Tool read not found"},
      {.name = "other case", .tools = {"read"}, .call_name = "Read", .finished_text = "Tool Read not found"},
      {.name = "surrounding spaces", .tools = {"read"}, .call_name = " read ",
       .finished_text = "Tool  read  not found"},
      {.name = "first of two", .tools = {"read", "read"}, .call_name = "read", .ready_tool = 0,
       .ready_arguments = R"({"count":1})", .hook_asked = true, .prepared = true},
      {.name = "second name", .tools = {"write", "read"}, .call_name = "read", .arguments = "{}", .ready_tool = 1,
       .ready_arguments = "{}", .hook_asked = true, .prepared = true},
      {.name = "cancelled", .tools = {"read"}, .call_name = "read", .cancelled = true,
       .finished_text = "Operation aborted"},
      {.name = "not an object", .tools = {"read"}, .call_name = "read", .arguments = "[1]",
       .finished_text = "Tool arguments are not a JSON object: [1]"},
      {.name = "coerced", .tools = {"read"}, .call_name = "read", .arguments = R"({"count":"5"})", .ready_tool = 0,
       .ready_arguments = R"({"count":5})", .hook_asked = true, .prepared = true},
      {.name = "cancelled in the hook, then blocked", .tools = {"read"}, .call_name = "read",
       .hook = Hook::CancelThenBlock, .finished_text = "Operation aborted", .hook_asked = true, .prepared = true},
      {.name = "blocked without reason", .tools = {"read"}, .call_name = "read", .hook = Hook::BlockNoReason,
       .finished_text = "Tool execution was blocked", .blocked = true, .terminate = true, .hook_asked = true,
       .prepared = true},
      {.name = "blocked with an empty reason", .tools = {"read"}, .call_name = "read",
       .hook = Hook::BlockEmptyReason, .finished_text = "", .blocked = true, .hook_asked = true, .prepared = true},
      {.name = "blocked with a reason", .tools = {"read"}, .call_name = "read", .hook = Hook::BlockWithReason,
       .finished_text = "Not now", .blocked = true, .hook_asked = true, .prepared = true},
      {.name = "replaced arguments", .tools = {"read"}, .call_name = "read", .hook = Hook::ReplaceArguments,
       .ready_tool = 0, .ready_arguments = R"({"count":"many"})", .hook_asked = true, .prepared = true},
  };
  for (const GateCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    AgentContext context;
    // Kept beside the context so that the checks can compare tool identity and read the counters.
    std::vector<std::shared_ptr<FakeTool>> tools;
    for (std::size_t i = 0; i < c.tools.size(); ++i) {
      FakeTool::Options settings{.name = c.tools[i]};
      if (i == 0) settings.parameters = count_schema();
      tools.push_back(FakeTool::make(std::move(settings)));
      context.tools.push_back(tools.back());
    }
    auto hooks = std::make_shared<RecordingHooks>();
    hooks->before = [hook = c.hook](const BeforeToolCallContext& context) { return answer_for(hook, context); };
    AgentLoopConfig config =
        AgentLoopConfig(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{})).with_hooks(hooks);
    const AssistantMessage reply = new_assistant_message("p", "m", loop.clock());
    const ToolCall call{"call-1", SharedText(c.call_name), SharedJson(parsed(c.arguments))};
    CancellationToken cancel;
    if (c.cancelled) cancel.cancel();

    PreparedToolCall prepared = loop.run(prepare_tool_call(context, reply, call, config, cancel));

    if (c.ready_tool) {
      const auto* ready = std::get_if<ReadyToolCall>(&prepared);
      ASSERT_NE(ready, nullptr);
      // Compares the tool object itself, because in "first of two" both tools have the same name.
      EXPECT_EQ(ready->tool, tools[*c.ready_tool]);
      EXPECT_EQ(json::write_compact(ready->arguments), c.ready_arguments);
    } else {
      const auto* outcome = std::get_if<ToolCallOutcome>(&prepared);
      ASSERT_NE(outcome, nullptr);
      ToolResult expected = tool_error_result(c.finished_text);
      expected.terminate = c.terminate;
      EXPECT_EQ(outcome->result, expected);
      // A refused call carries an empty object as its details, not null.
      EXPECT_EQ(json::write_compact(outcome->result.details), "{}");
      EXPECT_TRUE(outcome->is_error);
      EXPECT_EQ(outcome->blocked, c.blocked);
    }
    EXPECT_EQ(hooks->seen_before().size(), c.hook_asked ? 1u : 0u);
    // With a single tool, front and back are the same object and its count is added twice, so only
    // "more than zero" is meaningful. The sum covers every tool as long as a row has at most two.
    // The empty case is handled apart because back() needs an element.
    const std::size_t preparations = tools.empty() ? 0 : tools[0]->prepare_count() + tools.back()->prepare_count();
    EXPECT_EQ(preparations > 0, c.prepared);
    for (const auto& tool : tools) EXPECT_EQ(tool->call_count(), 0u);  // preparing never runs a tool
  }
}

TEST(PrepareToolCall, TheHookSeesTheSentAndThePreparedArguments) {
  TestLoop loop;
  AgentContext context;
  context.tools.push_back(FakeTool::make({.name = "read", .parameters = count_schema()}));
  auto hooks = std::make_shared<RecordingHooks>();
  std::string sent, prepared_text;
  hooks->before = [&](const BeforeToolCallContext& hook) {
    sent = json::write_compact(hook.tool_call.arguments.get());
    prepared_text = json::write_compact(hook.arguments);
    // This call comes straight from the model, so it has no parent.
    EXPECT_EQ(hook.parent_call, nullptr);
    // Compares addresses: the hook sees the caller's context and not a copy.
    EXPECT_EQ(&hook.context, &context);
    return std::optional<BeforeToolCallAnswer>();
  };
  AgentLoopConfig config =
      AgentLoopConfig(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{})).with_hooks(hooks);
  const AssistantMessage reply = new_assistant_message("p", "m", loop.clock());
  const ToolCall call{"c", "read", SharedJson(parsed(R"({"count":"3"})"))};
  CancellationToken cancel;
  // The returned value is not needed, as the hook fills both strings during the run. If the hook
  // were not asked they would stay empty and the checks below would fail.
  loop.run(prepare_tool_call(context, reply, call, config, cancel));
  EXPECT_EQ(sent, R"({"count":"3"})");
  EXPECT_EQ(prepared_text, R"({"count":3})");
}

TEST(FinalizeToolResult, EachPresentFieldReplacesItsCounterpart) {
  struct Case {
    const char* name;
    std::optional<AfterToolCallAnswer> answer;
    ToolResult expected_result;
    bool expected_error;
  };
  ToolResult tool_result = tool_result_text("output");
  // Gives the tool's result details of its own, so the rows can show that an answer without
  // details leaves them in place.
  tool_result.details = json::Value(json::Object{{"lines", json::Value(3)}});
  const json::Value structured = parsed(R"({"ok":true})");
  // Copies the tool's result and applies one change, so an expected result differs from it only in
  // the fields the row names.
  auto with = [&](auto change) {
    ToolResult result = tool_result;
    change(result);
    return result;
  };
  // An absent field keeps the tool's value, while a present one replaces it even when empty: an
  // empty content vector clears the content. The last row fills the answer by position: content,
  // details, structured, is_error, terminate.
  const Case cases[] = {
      {"no answer", std::nullopt, tool_result, false},
      {"an empty answer", AfterToolCallAnswer{}, tool_result, false},
      {"is_error only", AfterToolCallAnswer{.is_error = true}, tool_result, true},
      {"content emptied", AfterToolCallAnswer{.content = std::vector<ContentPart>{}},
       with([](ToolResult& r) { r.content.clear(); }), false},
      {"every field",
       AfterToolCallAnswer{std::vector<ContentPart>{TextPart{"changed"}}, SharedJson(json::Value("d")),
                           SharedJson(structured), false, true},
       with([&](ToolResult& r) {
         r.content = {TextPart{"changed"}};
         r.details = json::Value("d");
         r.structured = SharedJson(structured);
         r.terminate = true;
       }),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestLoop loop;
    auto hooks = std::make_shared<RecordingHooks>();
    hooks->after = [answer = c.answer](const AfterToolCallContext&) { return answer; };
    AgentLoopConfig config =
        AgentLoopConfig(std::make_shared<ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{})).with_hooks(hooks);
    AgentContext context;
    const AssistantMessage reply = new_assistant_message("p", "m", loop.clock());
    const ToolCall call{"c", "read", SharedJson(json::Value(json::Object{}))};
    const ToolCallScope scope{context, reply, config, nullptr};
    // The false is the error flag before the hook is asked. "is_error only" turns it to true in
    // the finalized value.
    FinalizedToolResult finalized =
        loop.run(finalize_tool_result(call, json::Value(json::Object{}), tool_result, false, scope));
    EXPECT_EQ(finalized.result, c.expected_result);
    EXPECT_FALSE(finalized.result.is_error);  // the result's own flag stays the tool's
    EXPECT_EQ(finalized.is_error, c.expected_error);
  }
}

}  // namespace
}  // namespace zelto::testing
