// The check guard with a recording invoker behind it: which tools a check
// may run, and how a refusal reads and stops the call.
#include "runner/src/bots/permissions/check_run_guard.hpp"

#include <gtest/gtest.h>

#include "agent/src/tool/tool_results.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/tests/support/plugin_app_fixture.hpp"
#include "runner/tests/support/plugin_samples.hpp"
#include "agent/tests/support/fake_tool.hpp"

namespace zelto::permissions {
namespace {

using testing::shared_runtime;

// Stands in for the real invoker: it notes the tool's name and reports success without running
// anything. A name in the list therefore proves that the guard passed the call on.
class RecordingInvoker final : public agent::ToolInvoker {
 public:
  Task<agent::ToolCallOutcome> invoke(std::shared_ptr<const agent::Tool> tool, std::string, json::Value,
                                      CancellationToken) override {
    ran.emplace_back(tool->name());
    co_return agent::ToolCallOutcome{agent::tool_result_from_string("ran"), false, false};
  }
  std::vector<std::string> ran;
};

TEST(CheckRunGuard, OnlyToolsThatLookRun) {
  testing::PluginAppFixture p;
  plugins::StdioServer stdio;
  // The path does not exist, and the test needs no running server: the guard decides from the
  // installed plugin's record and the lookup.
  stdio.command = "/nonexistent/zelto-test-server";
  installed::with_plugin_lock(p.app(), [&](installed::PluginState& state) {
    plugins::Installed kit = testing::installed_plugin("kit", {{"main", stdio}});
    // This pattern separates the two issue tools: get_issue matches and may run, make_issue does
    // not and is refused.
    kit.manifest.tools.readonly = {"get_*"};
    state.installed.push_back(std::move(kit));
  });
  // Maps full tool names to their plugin facts. Built-in names such as "read" and "bash" get
  // nullopt, so the guard has to judge them without a manifest.
  const McpToolLookup lookup = [](std::string_view name) -> std::optional<McpToolFacts> {
    if (name == "kit__list_mcp_resources") return McpToolFacts{"kit", "Kit", "main", "list_mcp_resources", 1};
    if (name == "kit__get_issue") return McpToolFacts{"kit", "Kit", "main", "get_issue", 0};
    if (name == "kit__make_issue") return McpToolFacts{"kit", "Kit", "main", "make_issue", 0};
    return std::nullopt;
  };
  RecordingInvoker inner;
  CheckRunGuard guard(p.f.shared_app(), inner, lookup);
  struct Case {
    std::string tool;
    bool runs;
  };
  // The resource listing runs although it does not match "get_*", so the manifest's pattern is not
  // the only way for a plugin tool to be allowed. Among the built-in tools, "recall" is refused
  // along with those that write.
  for (const Case& c : std::vector<Case>{{"read", true},
                                         {"grep", true},
                                         {"find", true},
                                         {"ls", true},
                                         {"kit__list_mcp_resources", true},
                                         {"kit__get_issue", true},
                                         {"bash", false},
                                         {"write", false},
                                         {"edit", false},
                                         {"recall", false},
                                         {"kit__make_issue", false}}) {
    // The invoker is shared by the cases, so names from an earlier allowed call would make a
    // refused one look as if it had run.
    inner.ran.clear();
    // A refusal cancels the token it was given, so each case needs a fresh one; a reused token
    // would still read as cancelled in a later allowed case.
    CancellationToken cancel;
    // Blocks until the coroutine has finished, so the recorded names, the token and the outcome
    // are settled before they are checked.
    const agent::ToolCallOutcome outcome = shared_runtime().block_on(
        guard.invoke(testing::fake_tool(c.tool), "check-1", json::Object{}, cancel));
    EXPECT_EQ(!inner.ran.empty(), c.runs) << c.tool;
    // A refusal does two things at once: it returns an error result and cancels the token, which
    // stops the check instead of letting it try another tool.
    EXPECT_EQ(cancel.is_cancelled(), !c.runs) << c.tool;
    EXPECT_EQ(outcome.is_error, !c.runs) << c.tool;
    if (!c.runs) {
      // The refusal has to come as a text part at the front of the result; any other kind gives a
      // null pointer and ends the test before the text is read.
      const auto* text = std::get_if<agent::TextPart>(&outcome.result.content.front());
      ASSERT_NE(text, nullptr) << c.tool;
      EXPECT_EQ(text->text.str(),
                c.tool + " can change things, and a check only looks: leave it to the run the check starts.")
          << c.tool;
    }
  }
}

}  // namespace
}  // namespace zelto::permissions
