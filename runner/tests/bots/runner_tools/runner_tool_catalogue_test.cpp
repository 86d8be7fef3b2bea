/*
 * Checks what the runner tools present to a model: names, descriptions, execution modes, JSON
 * schemas, and which names scripts may call. Tools are built with a handler that only fails,
 * because the tests read the specs and pass arguments through preparation without executing
 * anything. One table of argument cases serves twice, first against the agent's own argument check
 * and then against Python's jsonschema, so the two validators are held to the same verdicts.
 * Descriptions and specs are pinned by digest and by a golden file, so a wording change has to be
 * made there as well.
 */
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "base/src/base/sha256.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "agent/src/messages/tool_spec.hpp"
#include "agent/src/tool/tool_argument_preparation.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/bots/runner_tools/runner_tool.hpp"
#include "runner/src/bots/runner_tools/runner_tool_schemas.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::runner_tools {
namespace {

// The included file supplies the initializer, so it must hold a string literal and nothing that
// ends the statement.
constexpr std::string_view golden_specs =
#include "runner/tests/bots/runner_tools/runner_tool_specs_golden.inc"
    ;

// A tool of the kind whose handler is never run here.
std::shared_ptr<RunnerTool> catalogue_tool(RunnerToolKind kind, std::shared_ptr<app::App> app = nullptr) {
  return std::make_shared<RunnerTool>(kind, std::move(app), [](json::Value, CancellationToken) -> Task<agent::ToolOutput> {
    co_return fail("not run");
  });
}

TEST(RunnerToolCatalogue, NamesTextsAndModesInOrder) {
  struct Case {
    std::string_view name;
    std::size_t bytes;
    std::string_view digest_prefix;  // of the SHA-256 hex
    bool sequential;
  };
  // Each description is pinned by its byte count and the first 16 hex digits of its SHA-256, so
  // both values have to be updated when a text changes. The rows follow the catalogue's order,
  // since they are matched by index.
  const Case cases[] = {
      {"list_teammates", 185, "d89a9f7c462aef6a", false}, {"message_bot", 205, "e31efd1f07d4505d", true},
      {"create_bot", 255, "fd9505ca3ead96b3", true},      {"edit_bot", 308, "8f2e8e66a17ff9bc", true},
      {"routines", 1497, "5b55406a1bdea944", true},       {"search_plugins", 219, "6b4700513a4d6fe7", false},
      {"install_plugin", 297, "9619bb07f5ad3534", true},  {"connect_plugin", 255, "d88f1d49d2e310d6", false},
      {"memory_update", 448, "bf8bdac9d890d145", true},   {"memory_log", 317, "0620d05b6deb8646", false},
      {"recall", 308, "481428928e07ecce", false},
  };
  // Ends the test on a size mismatch, because the loop indexes cases by catalogue position and
  // could read past its end.
  ASSERT_EQ(std::size(cases), runner_tool_catalogue.size());
  for (std::size_t i = 0; i < runner_tool_catalogue.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const auto tool = catalogue_tool(runner_tool_catalogue[i]);
    EXPECT_EQ(tool->name(), c.name);
    EXPECT_EQ(tool->label(), c.name);
    EXPECT_EQ(runner_tool_kind(c.name), runner_tool_catalogue[i]);
    EXPECT_EQ(tool->description().size(), c.bytes);
    EXPECT_TRUE(sha256_hex(tool->description()).starts_with(c.digest_prefix));
    EXPECT_EQ(tool->execution_mode() == agent::ToolExecutionMode::Sequential, c.sequential);
    // Only sequential tools set a mode at all. The others leave it empty instead of naming a
    // parallel mode.
    EXPECT_EQ(tool->execution_mode().has_value(), c.sequential);
    EXPECT_FALSE(tool->output_schema().has_value());
    const agent::ToolSpec spec = tool->spec();
    EXPECT_EQ(spec.name.view(), tool->name());
    EXPECT_EQ(spec.description.view(), tool->description());
    EXPECT_EQ(spec.parameters.get(), tool->parameters());
  }
  EXPECT_EQ(runner_tool_kind("Recall"), std::nullopt);
  // A digest tells that a text changed but not where. These searches spell out the fragments with
  // quotes and a line break, where escaping mistakes are likely.
  EXPECT_NE(runner_tool_description(RunnerToolKind::routines).find("(check \"\" removes the check)"),
            std::string_view::npos);
  EXPECT_NE(runner_tool_description(RunnerToolKind::routines).find("in words.\nA check"), std::string_view::npos);
  EXPECT_NE(runner_tool_description(RunnerToolKind::connect_plugin).find("says \"Sign in\")"), std::string_view::npos);
}

TEST(RunnerToolCatalogue, PrepareArgumentsKeepsThemUnchanged) {
  // The extra key survives because this step does not filter. Unknown keys are refused later by
  // the schema check, as the install_plugin row with force shows.
  const json::Value arguments = json::Object{{"bot_id", "x"}, {"message", "y"}, {"extra", 1}};
  EXPECT_EQ(catalogue_tool(RunnerToolKind::message_bot)->prepare_arguments(arguments), arguments);
}

TEST(RunnerToolCatalogue, SpecsMatchTheGoldenFile) {
  std::string written;
  // One JSON line per tool in catalogue order, each ending in a newline, so reordering the
  // catalogue changes the golden text too.
  for (RunnerToolKind kind : runner_tool_catalogue) {
    written += agent::tool_spec_to_json(catalogue_tool(kind)->spec());
    written += '\n';
  }
  EXPECT_EQ(written, golden_specs);
  // The check description holds two plain double quotes.
  EXPECT_NE(golden_specs.find(R"(nothing; \"\" on edit removes it)"), std::string_view::npos);
}

TEST(RunnerToolCatalogue, ProviderEnumIsReadOnEveryCall) {
  testing::AppFixture fixture;
  // Both tools are built once, before any custom provider exists. The later lists can be right
  // only if the schema is worked out again when it is read.
  const auto create = catalogue_tool(RunnerToolKind::create_bot, fixture.shared_app());
  const auto edit = catalogue_tool(RunnerToolKind::edit_bot, fixture.shared_app());
  auto provider_enum = [](const agent::Tool& tool) {
    return json::write_compact(*tool.parameters().find("properties")->find("provider")->find("enum"));
  };
  const std::string built_in = R"(["deepseek","anthropic","opencode","opencode-go","chatgpt","grok"])";
  EXPECT_EQ(provider_enum(*create), built_in);

  auto add_custom = [&](std::string id, std::int64_t created_at) {
    fixture.app().credentials.record.with_lock([&](credentials::Credentials& stored) {
      credentials::CustomProvider provider;
      // The id is copied into the name first, because the emplace below moves it away.
      provider.name = id;
      provider.base_url = "http://127.0.0.1:1";
      provider.created_at = created_at;
      stored.custom.emplace(std::move(id), std::move(provider));
    });
  };
  add_custom("custom:zeta", 100);
  add_custom("custom:alpha", 200);
  EXPECT_EQ(provider_enum(*create),
            R"(["deepseek","anthropic","opencode","opencode-go","chatgpt","grok","custom:zeta","custom:alpha"])");
  // Custom providers follow the built-in ones by creation time: zeta at 100 precedes alpha at 200
  // although its id sorts later. Beta shares alpha's time and comes after it.
  add_custom("custom:beta", 200);
  const std::string three =
      R"(["deepseek","anthropic","opencode","opencode-go","chatgpt","grok","custom:zeta","custom:alpha","custom:beta"])";
  EXPECT_EQ(provider_enum(*create), three);
  EXPECT_EQ(provider_enum(*edit), three);
  // The tool description a request offers, which is kept for the tools whose schema
  // lists no providers, lists them as they are now.
  auto spec_enum = [](const agent::Tool& tool) {
    return json::write_compact(*tool.spec().parameters->find("properties")->find("provider")->find("enum"));
  };
  EXPECT_EQ(spec_enum(*create), three);
  EXPECT_EQ(spec_enum(*edit), three);

  auto thinking_enum = [](const agent::Tool& tool) {
    return json::write_compact(*tool.parameters().find("properties")->find("thinking")->find("enum"));
  };
  EXPECT_EQ(thinking_enum(*create), R"(["off","minimal","low","medium","high","xhigh","max"])");
  // Only editing offers "default"; the validation table relies on this when it accepts that value
  // for edit_bot and refuses it for create_bot.
  EXPECT_EQ(thinking_enum(*edit), R"(["default","off","minimal","low","medium","high","xhigh","max"])");
}

struct ValidationCase {
  RunnerToolKind kind;
  std::string_view arguments;
  bool passes;
  // Left empty when the arguments should arrive unchanged. The Python comparison also uses it to
  // skip rows that pass only after conversion.
  std::string_view coerced = {};  // the arguments the tool receives, when they change
};

// Strings are converted only when they read as the wanted type: "5" becomes 5 and "false" becomes
// false, while "five" and "maybe" are refused. Enum values are case-sensitive. An empty recall
// passes here because the schema requires nothing; the demand for words or a time range comes from
// the tool itself.
const ValidationCase validation_cases[] = {
    {RunnerToolKind::create_bot, R"({"name":"Ada","description":"Reviews code"})", true},
    {RunnerToolKind::create_bot, R"({"name":"Ada"})", false},
    {RunnerToolKind::edit_bot, R"({"bot_id":"bot-1","thinking":"default"})", true},
    {RunnerToolKind::create_bot, R"({"name":"Ada","description":"d","thinking":"default"})", false},
    {RunnerToolKind::create_bot, R"({"name":"Ada","description":"d","provider":"nobody"})", false},
    {RunnerToolKind::recall, R"({})", true},
    {RunnerToolKind::recall, R"({"limit":"five"})", false},
    {RunnerToolKind::recall, R"({"limit":"5"})", true, R"({"limit":5})"},
    {RunnerToolKind::routines, R"({"action":"list","enabled":"maybe"})", false},
    {RunnerToolKind::routines, R"({"action":"list","enabled":"false"})", true, R"({"action":"list","enabled":false})"},
    {RunnerToolKind::install_plugin, R"({"plugin":"github"})", true},
    {RunnerToolKind::install_plugin, R"({"plugin":"github","force":true})", false},
    {RunnerToolKind::list_teammates, R"({"x":1})", false},
    {RunnerToolKind::memory_update, R"({"action":"Append"})", false},
    {RunnerToolKind::message_bot, R"({"bot_id":"x","message":"y"})", true},
};

TEST(RunnerToolCatalogue, ArgumentsGoThroughTheLoopsCheck) {
  for (const auto& c : validation_cases) {
    SCOPED_TRACE(std::string(runner_tool_name(c.kind)) + " " + std::string(c.arguments));
    const auto tool = catalogue_tool(c.kind);
    const auto arguments = json::parse(c.arguments);
    ASSERT_TRUE(arguments.ok());
    const auto prepared = agent::prepare_tool_arguments(*tool, *arguments);
    EXPECT_EQ(prepared.ok(), c.passes);
    if (prepared.ok()) {
      EXPECT_EQ(*prepared, *json::parse(c.coerced.empty() ? c.arguments : c.coerced));
    }
  }
}

// python3-jsonschema: every schema is a valid Draft 2020-12 schema, and it
// agrees with the table (coercion aside: it sees the strings as strings).
TEST(RunnerToolCatalogue, SchemasAgreeWithPythonJsonschema) {
  json::Array input;
  for (const auto& c : validation_cases) {
    if (!c.coerced.empty()) continue;
    input.push_back(json::Object{{"schema", catalogue_tool(c.kind)->parameters()},
                                 {"arguments", *json::parse(c.arguments)},
                                 {"passes", c.passes}});
  }
  // A null verdict asks only whether the schema itself is valid. This brings in the tools without
  // a row in the table, such as search_plugins and memory_log.
  for (RunnerToolKind kind : runner_tool_catalogue) {
    input.push_back(json::Object{{"schema", catalogue_tool(kind)->parameters()}, {"arguments", json::Object{}},
                                 {"passes", nullptr}});
  }
  const auto out = testing::run_python_oracle(R"(
import json, sys
from jsonschema import Draft202012Validator
cases = json.load(open(sys.argv[1]))
for c in cases:
    Draft202012Validator.check_schema(c["schema"])
    if c["passes"] is None:
        continue
    valid = Draft202012Validator(c["schema"]).is_valid(c["arguments"])
    if valid != c["passes"]:
        print("disagrees:", json.dumps(c["arguments"]))
print("done")
)",
                                              json::write_compact(input));
  ASSERT_TRUE(out.ok()) << out.error().full_text();
  // An invalid schema raises before "done" is printed and a disagreement adds a line of its own,
  // so exact equality catches both.
  EXPECT_EQ(*out, "done\n");
}

TEST(RunnerToolCatalogue, ScriptCallableSetIsExact) {
  // Together the two lists name every catalogue tool along with some file and shell tools.
  // Matching is exact, so "Read" and "recall " with its trailing space are refused.
  const std::set<std::string> kept = {"ls", "read", "edit", "grep", "find", "write", "recall", "memory_log",
                                      "memory_update"};
  for (const auto& name : kept) EXPECT_TRUE(is_script_callable_tool(name)) << name;
  for (std::string_view name : {"Read", "message_bot", "create_bot", "edit_bot", "routines", "search_plugins",
                                "install_plugin", "connect_plugin", "list_teammates", "bash", "codemode", "",
                                "recall "}) {
    EXPECT_FALSE(is_script_callable_tool(name)) << name;
  }
}

}  // namespace
}  // namespace zelto::runner_tools
