#include "agent/src/tools/run_tool.hpp"

#include <gtest/gtest.h>

#include "base/src/json/write.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "base/tests/support/test_loop.hpp"

namespace zelto::tools {
namespace {

std::string text_of(const agent::ToolResult& result) {
  EXPECT_EQ(result.content.size(), 1u);
  return std::string(std::get<agent::TextPart>(result.content.at(0)).text.view());
}

// Answers with its arguments as compact JSON.
class EchoTool final : public agent::Tool {
 public:
  std::string_view name() const override { return "echo"; }
  std::string_view description() const override { return "Echoes its arguments."; }
  json::Value parameters() const override { return json::Object{{"type", "object"}}; }
  Task<agent::ToolOutput> execute(std::string, json::Value arguments, CancellationToken,
                                  agent::OnToolUpdate) const override {
    co_return agent::tool_result_from_string(json::write_compact(arguments));
  }
};

class FailingTool final : public agent::Tool {
 public:
  std::string_view name() const override { return "failing"; }
  std::string_view description() const override { return "Always fails."; }
  json::Value parameters() const override { return json::Object{{"type", "object"}}; }
  Task<agent::ToolOutput> execute(std::string, json::Value, CancellationToken, agent::OnToolUpdate) const override {
    co_return fail("it broke");
  }
};

// Runs echo through the invoker it is given.
class NestingTool final : public agent::Tool {
 public:
  std::string_view name() const override { return "nesting"; }
  std::string_view description() const override { return "Runs echo."; }
  json::Value parameters() const override { return json::Object{{"type", "object"}}; }
  Task<agent::ToolOutput> execute(std::string, json::Value, CancellationToken, agent::OnToolUpdate) const override {
    co_return fail("execute is not used");
  }
  Task<agent::ToolOutput> call(std::string id, json::Value, CancellationToken cancel, agent::OnToolUpdate,
                               agent::ToolInvoker& invoker) const override {
    json::Object arguments;
    arguments.set("inner", true);
    auto outcome = co_await invoker.invoke(std::make_shared<EchoTool>(), id + "/1", std::move(arguments),
                                           std::move(cancel));
    co_return std::move(outcome.result);
  }
};

TEST(RunTool, Table) {
  struct Case {
    const char* name;
    std::shared_ptr<const agent::Tool> tool;
    json::Value arguments;
    std::string text;
    bool is_error;
  };
  const std::vector<Case> cases = {
      {"null runs with {}", std::make_shared<EchoTool>(), json::Value(), "{}", false},
      {"a JSON text holding an object", std::make_shared<EchoTool>(), json::Value(R"({"a":1})"), R"({"a":1})", false},
      {"a number", std::make_shared<EchoTool>(), json::Value(42), "Tool arguments are not a JSON object: 42", true},
      {"a failure text", std::make_shared<FailingTool>(), json::Object{}, "it broke", true},
      {"a nested run gets the inner result", std::make_shared<NestingTool>(), json::Object{}, R"({"inner":true})",
       false},
  };
  testing::TestLoop loop;
  BuiltinToolInvoker invoker;
  for (const auto& c : cases) {
    const agent::ToolResult result = loop.run(run_tool(*c.tool, "call-1", c.arguments, CancellationToken(), invoker));
    EXPECT_EQ(text_of(result), c.text) << c.name;
    EXPECT_EQ(result.is_error, c.is_error) << c.name;
    EXPECT_TRUE(result.details->is_null()) << c.name;
  }
}

TEST(BuiltinToolInvoker, CarriesTheErrorFlag) {
  testing::TestLoop loop;
  BuiltinToolInvoker invoker;
  const agent::ToolCallOutcome outcome =
      loop.run(invoker.invoke(std::make_shared<FailingTool>(), "c", json::Object{}, CancellationToken()));
  EXPECT_TRUE(outcome.is_error);
  EXPECT_FALSE(outcome.blocked);
  EXPECT_EQ(text_of(outcome.result), "it broke");
}

}  // namespace
}  // namespace zelto::tools
