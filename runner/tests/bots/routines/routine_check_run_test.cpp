#include "runner/src/bots/routines/routine_check_run.hpp"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "agent/src/tool/tool_results.hpp"
#include "runner/src/bots/permissions/check_run_guard.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::routines {
namespace {

using testing::AppFixture;

TEST(CheckFoundText, NothingForEmptyValuesElseTheTextOrPrettyJson) {
  struct Case {
    std::optional<std::string> value;  // JSON; none for no value
    std::string found;
  };
  const std::string long_text(5000, 'x');
  const Case cases[] = {
      {std::nullopt, ""}, {"null", ""},    {"false", ""},   {R"("")", ""},          {R"("  \n")", ""},
      {"[]", ""},         {"{}", ""},      {"0", "0"},      {"true", "true"},       {"[1]", "[\n  1\n]"},
      {R"({"a":1,"b":[]})", "{\n  \"a\": 1,\n  \"b\": []\n}"},         {R"(" ok ")", "ok"},
      {"\"" + long_text + "\"", std::string(4000, 'x') + "…"},
  };
  for (const Case& c : cases) {
    std::optional<json::Value> value;
    if (c.value) value = *json::parse(*c.value);
    EXPECT_EQ(check_found_text(value), c.found) << c.value.value_or("(none)");
  }
}

TEST(RoutineCheckConfig, FiveMinutesAndTheTurnsBudgets) {
  const codemode::CodemodeConfig config = routine_check_config(true);
  EXPECT_EQ(config.note, std::nullopt);
  EXPECT_EQ(config.max_run_time, std::chrono::seconds(300));
  EXPECT_EQ(config.declaration_budget, 3000u);
  EXPECT_EQ(config.max_output_tokens, 10000u);
  EXPECT_EQ(config.memory_limit, 268435456u);
  EXPECT_EQ(config.parallel_calls, 8u);
  EXPECT_TRUE(config.plugin_servers);
}

// A bot on this Runner whose working folder holds notes.txt.
struct RoutineCheckRun : ::testing::Test {
  RoutineCheckRun() {
    fixture.give_machine_record();
    roster::Bot bot = AppFixture::sample_bot("b1", "Ann");
    bot.runner_id = fixture.device_id();
    bot.workdir = (fixture.home() / "work").string();
    fixture.add_bot(bot);
    std::filesystem::create_directories(fixture.home() / "work");
    std::ofstream(fixture.home() / "work" / "notes.txt") << "two new mails\n";
    routine.id = "rt-1";
    routine.bot_id = "b1";
  }
  CheckAnswer run(std::string script) {
    routine.check = std::move(script);
    return runtime.block_on(run_routine_check(fixture.app(), routine, CancellationToken()));
  }
  roster::CheckReport check(std::string script) { return run(std::move(script)).report; }

  AppFixture fixture;
  Runtime runtime{Runtime::Options{.worker_threads = 2}};
  roster::Routine routine;
};

TEST_F(RoutineCheckRun, LooksWithTheReadingToolsAndIsRefusedTheRest) {
  const roster::CheckReport read = check("return await tools.read({path: 'notes.txt'})");
  EXPECT_EQ(read.error, std::nullopt);
  EXPECT_NE(read.found.find("two new mails"), std::string::npos) << read.found;

  const roster::CheckReport caught = check(
      "try { await tools.bash({command: 'touch made'}); } catch (e) { return 'caught: ' + e.message }");
  EXPECT_EQ(caught.found, "caught: " + permissions::check_refused_text("bash"));
  EXPECT_FALSE(std::filesystem::exists(fixture.home() / "work" / "made"));

  const roster::CheckReport uncaught = check("await tools.write({path: 'made', content: 'x'}); return 1");
  ASSERT_TRUE(uncaught.error);
  EXPECT_NE(uncaught.error->find(permissions::check_refused_text("write")), std::string::npos) << *uncaught.error;
  EXPECT_EQ(uncaught.found, "");
  EXPECT_FALSE(std::filesystem::exists(fixture.home() / "work" / "made"));
}

TEST_F(RoutineCheckRun, ReportsWhatWasFoundAndHowItFailed) {
  EXPECT_EQ(check("return '  ok '").found, "ok");
  EXPECT_EQ(check("return []").found, "");
  const roster::CheckReport thrown = check("throw new Error('boom')");
  ASSERT_TRUE(thrown.error);
  EXPECT_NE(thrown.error->find("boom"), std::string::npos);
  EXPECT_LE(check("throw new Error('x'.repeat(9000))").error->size(), 4000u + 3u);

  routine.check.reset();
  const CheckAnswer none = runtime.block_on(run_routine_check(fixture.app(), routine, CancellationToken()));
  EXPECT_EQ(none, CheckAnswer{});

  routine.bot_id = "gone";
  const std::string gone(check_bot_gone_text);
  EXPECT_EQ(run("return 1"), (CheckAnswer{.text = gone, .report = {.found = {}, .error = gone}}));
}

// The text is the script's result as a run shows it, whole: the status
// line, the output lines and the value; only the report is cut.
TEST_F(RoutineCheckRun, GivesTheRunsWholeText) {
  const CheckAnswer found = run("console.log('inbox read'); console.log('2 new'); return {count: 2}");
  EXPECT_TRUE(found.text.starts_with("Script completed")) << found.text;
  EXPECT_NE(found.text.find("inbox read\n2 new"), std::string::npos) << found.text;
  EXPECT_EQ(found.report.found, "{\n  \"count\": 2\n}");

  const CheckAnswer thrown = run("console.log('x'.repeat(4500)); throw new Error('boom')");
  EXPECT_TRUE(thrown.text.starts_with("Script failed")) << thrown.text;
  EXPECT_NE(thrown.text.find(std::string(4500, 'x')), std::string::npos);
  EXPECT_NE(thrown.text.find("boom"), std::string::npos);
  ASSERT_TRUE(thrown.report.error);
  EXPECT_EQ(*thrown.report.error, thrown.text.substr(0, thrown.report.error->size() - 3) + "…");
  EXPECT_EQ(thrown.report.error->size(), 4000u + 3u);
}

}  // namespace
}  // namespace zelto::routines
