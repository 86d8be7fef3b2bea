/*
 * Checks how runner tools are made from a context, run, and hand jobs to other bots. One test
 * builds the whole catalogue to see which tools a context allows, one runs two tools through a
 * Runtime, and one swaps the fixture's job collector for a background dispatcher on a test loop.
 * The tools made here get a shared constant copy of the context, so later changes to the fixture's
 * context do not reach them.
 */
#include <gtest/gtest.h>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/runner_tools/job_dispatcher.hpp"
#include "runner/src/bots/runner_tools/runner_tool.hpp"
#include "runner/src/bots/runner_tools/teammate_tools.hpp"
#include "runner/tests/bots/runner_tools/runner_tool_fixture.hpp"

namespace zelto::runner_tools {
namespace {

using RunnerToolObjects = RunnerToolFixture;

TEST_F(RunnerToolObjects, BodiesThisProgramHas) {
  auto made = [&](const RunnerToolContext& base) {
    const auto shared = std::make_shared<const RunnerToolContext>(base);
    std::string names;
    for (RunnerToolKind kind : runner_tool_catalogue) {
      if (auto tool = make_runner_tool(kind, shared)) names += std::string(tool->name()) + " ";
    }
    return names;
  };
  EXPECT_EQ(made(context), "list_teammates message_bot create_bot edit_bot routines search_plugins memory_update memory_log recall ");
  // Tools whose needs are unbound are left out rather than made to fail later: without memory the
  // two memory_ tools go, and without dispatch_job message_bot goes. recall stays in both cases.
  RunnerToolContext unbound = context;
  unbound.memory = nullptr;
  unbound.dispatch_job = nullptr;
  EXPECT_EQ(made(unbound), "list_teammates create_bot edit_bot routines search_plugins recall ");
}

TEST_F(RunnerToolObjects, ExecuteRunsTheBodyOffTheReactor) {
  const auto tool = make_runner_tool(RunnerToolKind::list_teammates, std::make_shared<const RunnerToolContext>(context));
  ASSERT_TRUE(tool);
  Runtime runtime(Runtime::Options{.worker_threads = 1});
  const agent::ToolOutput out = runtime.block_on(
      tool->execute("call-1", json::Object{}, CancellationToken(), agent::no_tool_updates()));
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(json::write_compact(out->details.get()), R"({"summary":"Listed 2 teammates"})");

  // With no arguments message_bot refuses, and the refusal arrives as the error of the output, not
  // as an exception.
  const auto failing = make_runner_tool(RunnerToolKind::message_bot, std::make_shared<const RunnerToolContext>(context));
  const agent::ToolOutput refused =
      runtime.block_on(failing->execute("call-2", json::Object{}, CancellationToken(), agent::no_tool_updates()));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().full_text(), "bot_id and message are required");
}

TEST_F(RunnerToolObjects, HandedOverJobsRunHere) {
  testing::TestLoop loop;
  context.dispatch_job = background_job_dispatcher(f.shared_app(), loop.executor());
  const auto sent = message_bot(arguments(R"({"bot_id":"bot-bo","message":"Look at the logs"})"), context);
  ASSERT_TRUE(sent.ok()) << sent.error().full_text();
  EXPECT_TRUE(f.turns().jobs().empty());  // handed over, not yet run
  loop.run_until_idle();
  const auto ran = f.turns().jobs();
  ASSERT_EQ(ran.size(), 1u);
  EXPECT_EQ(ran.front().bot_id, "bot-bo");
  EXPECT_EQ(ran.front().kind, "message");
  // One more than the context's own count, which is how a chain of bots messaging each other grows
  // towards its limit.
  EXPECT_EQ(ran.front().hops, 1u);
}

}  // namespace
}  // namespace zelto::runner_tools
