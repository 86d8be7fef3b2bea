#include "runner/src/state/command_runs/command_session_env.hpp"

#include <gtest/gtest.h>

#include "agent/src/tools/bash_tool.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::command_runs {
namespace {

TEST(CommandSessionEnv, HomePortAndThisProgramsFolder) {
  struct Case {
    std::string executable;
    std::vector<std::string> path_prepend;
  };
  const std::vector<Case> cases = {
      {"/opt/zelto/bin/zelto", {"/opt/zelto/bin"}},
      {"/opt/zelto/bin/ZELTO", {"/opt/zelto/bin"}},
      {"/opt/zelto/bin/Zelto.exe", {"/opt/zelto/bin"}},
      {"/opt/zelto/bin/zelto-dev", {}},
      {"/usr/bin/zelto_cli_tests", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const tools::ExtraEnv env = command_session_env("/home/u/.zelto", 4862, c.executable);
    EXPECT_EQ(env.vars, (process::EnvPairs{{"ZELTO_HOME", "/home/u/.zelto"}, {"ZELTO_PORT", "4862"}}));
    EXPECT_EQ(env.path_prepend, c.path_prepend);
  }
}

TEST(CommandSessionEnv, TheAppsOwnFolderAndPort) {
  testing::AppFixture f(testing::AppFixture::Unopened{});
  f.set_port(61234);
  f.open();
  const tools::ExtraEnv env = command_session_env(f.app());
  EXPECT_EQ(env.vars, (process::EnvPairs{{"ZELTO_HOME", f.home().string()}, {"ZELTO_PORT", "61234"}}));
  EXPECT_TRUE(env.path_prepend.empty());  // the test binary is not zelto
}

TEST(OneShotBashTool, ForwardsEverythingButTheExecutionMode) {
  const tools::BashTool inner = tools::new_bash_tool("/");
  const OneShotBashTool tool(inner);
  EXPECT_EQ(tool.name(), inner.name());
  EXPECT_EQ(tool.label(), inner.label());
  EXPECT_EQ(tool.description(), inner.description());
  EXPECT_EQ(tool.parameters(), inner.parameters());
  EXPECT_EQ(tool.output_schema(), inner.output_schema());
  EXPECT_EQ(tool.execution_mode(), agent::ToolExecutionMode::Sequential);
}

}  // namespace
}  // namespace zelto::command_runs
