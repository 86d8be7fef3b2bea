/*
 * Checks what the Tool base class does for a tool that overrides only the required methods, and
 * the byte form of its execution mode. MinimalTool writes what execute receives into a shared Seen
 * and returns a fixed answer, so a test can compare both ends of a default call. CountingInvoker
 * counts calls that go through the invoker, which the default call must leave unused.
 */
#include "agent/src/tool/tool.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "base/src/json/parse.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::agent {
namespace {

// What the fake tool's execute saw.
struct Seen {
  int executions = 0;
  std::string tool_call_id;
  json::Value arguments;
  // Stays empty until execute runs; a default-made token could not be told from one that was
  // handed over.
  std::optional<CancellationToken> cancel;
  OnToolUpdate on_update;
};

// Overrides only what a tool must: name, description, parameters, execute.
class MinimalTool : public Tool {
 public:
  MinimalTool(std::shared_ptr<Seen> seen, ToolOutput answer) : seen_(std::move(seen)), answer_(std::move(answer)) {}

  std::string_view name() const override { return "minimal"; }
  std::string_view description() const override { return "Does little."; }
  json::Value parameters() const override { return *json::parse(R"({"type":"object","properties":{"n":{}}})"); }

  // The parameters are taken by value, so the coroutine frame owns them and they remain valid
  // after call has returned its task.
  Task<ToolOutput> execute(std::string tool_call_id, json::Value arguments, CancellationToken cancel,
                           OnToolUpdate on_update) const override {
    // execute is const, so it records through the pointer. The test holds the same Seen and can
    // read it after the run.
    ++seen_->executions;
    seen_->tool_call_id = std::move(tool_call_id);
    seen_->arguments = std::move(arguments);
    seen_->cancel = std::move(cancel);
    seen_->on_update = std::move(on_update);
    // The method is const, so the answer is copied and the tool could be run again with the same
    // result.
    co_return answer_;
  }

 private:
  std::shared_ptr<Seen> seen_;
  ToolOutput answer_;
};

class CountingInvoker : public ToolInvoker {
 public:
  int invocations = 0;
  Task<ToolCallOutcome> invoke(std::shared_ptr<const Tool>, std::string, json::Value, CancellationToken) override {
    ++invocations;
    co_return ToolCallOutcome{};
  }
};

TEST(Tool, DefaultsOfAToolThatOverridesOnlyWhatItMust) {
  auto seen = std::make_shared<Seen>();
  MinimalTool tool(seen, tool_result_text("done"));
  // label is not overridden, so it falls back to the name.
  EXPECT_EQ(tool.label(), "minimal");
  EXPECT_EQ(tool.output_schema(), std::nullopt);
  EXPECT_EQ(tool.execution_mode(), std::nullopt);
  // The float 2.0 and the null would reveal a default prepare_arguments that normalized or dropped
  // values.
  json::Value arguments = *json::parse(R"({"b":[1,2.0],"a":null})");
  EXPECT_EQ(tool.prepare_arguments(arguments), arguments);
  ToolSpec spec = tool.spec();
  EXPECT_EQ(spec.name, "minimal");
  EXPECT_EQ(spec.description, "Does little.");
  EXPECT_EQ(spec.parameters.get(), tool.parameters());
}

TEST(Tool, DefaultCallThatIsNeverStartedRunsNothing) {
  auto seen = std::make_shared<Seen>();
  auto tool = std::make_shared<const MinimalTool>(seen, tool_result_text("done"));
  CountingInvoker invoker;
  {
    // The task is created and destroyed at the end of this block without being run. The counters
    // are read afterwards, so work started by the creation or the destruction would be noticed.
    Task<ToolOutput> task = tool->call("id", json::Object{}, CancellationToken(), no_tool_updates(), invoker);
  }
  EXPECT_EQ(seen->executions, 0);
  EXPECT_EQ(invoker.invocations, 0);
}

TEST(Tool, DefaultCallHandsEverythingToExecuteAndItsOutputBack) {
  struct Case {
    const char* name;
    // One answer is a result and one a failure, since the default call must hand both back
    // unchanged.
    ToolOutput answer;
  } cases[] = {
      {"result", tool_result_with_details(tool_result_text("done"), json::Object{{"k", 1}})},
      {"error text", fail("Something went wrong: exactly this text")},
  };
  for (const Case& c : cases) {
    auto seen = std::make_shared<Seen>();
    auto tool = std::make_shared<const MinimalTool>(seen, c.answer);
    CountingInvoker invoker;
    CancellationToken cancel;
    auto on_update = std::make_shared<const ToolUpdateSink>([](ToolResult) {});
    json::Value arguments = json::Object{{"n", 5}};
    // Each case has its own loop, and run returns only when the call has produced its output.
    testing::TestLoop loop;
    ToolOutput output = loop.run(tool->call("call-7", arguments, cancel, on_update, invoker));

    EXPECT_EQ(seen->executions, 1) << c.name;
    EXPECT_EQ(seen->tool_call_id, "call-7") << c.name;
    EXPECT_EQ(seen->arguments, arguments) << c.name;
    EXPECT_EQ(seen->on_update, on_update) << c.name;  // the very same sink
    ASSERT_TRUE(seen->cancel.has_value());
    // Checked before the cancel below; otherwise a token that was cancelled from the start would
    // pass the next check as well.
    EXPECT_FALSE(cancel.is_cancelled());
    seen->cancel->cancel();
    EXPECT_TRUE(cancel.is_cancelled()) << c.name << ": execute got a clone of the same token";
    EXPECT_EQ(invoker.invocations, 0) << c.name;
    // ASSERT, so that below both sides are known to hold a value or both an error before either is
    // read.
    ASSERT_EQ(output.ok(), c.answer.ok()) << c.name;
    if (output.ok()) {
      EXPECT_EQ(*output, *c.answer) << c.name;
    } else {
      EXPECT_EQ(output.error(), c.answer.error()) << c.name;
    }
  }
}

// Each mode and the absent one must survive the way to a byte and back. Reading is more tolerant
// than writing: bytes without a mode, such as 3 and 255, also give none, although none is written
// as 2.
TEST(ToolExecutionMode, HasAOneByteFormWithTwoForNone) {
  static_assert(sizeof(ToolExecutionMode) == 1);
  struct Case {
    std::optional<ToolExecutionMode> mode;
    std::uint8_t byte;
  } cases[] = {
      {ToolExecutionMode::Sequential, 0},
      {ToolExecutionMode::Parallel, 1},
      {std::nullopt, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(execution_mode_byte(c.mode), c.byte);
    EXPECT_EQ(execution_mode_from_byte(c.byte), c.mode);
  }
  EXPECT_EQ(execution_mode_from_byte(3), std::nullopt);
  EXPECT_EQ(execution_mode_from_byte(255), std::nullopt);
}

}  // namespace
}  // namespace zelto::agent
