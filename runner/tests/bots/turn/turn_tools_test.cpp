/*
 * Checks which tools a bot's turn offers to the model and which of them its scripts can call.
 * build_turn_tools joins the runner's parts (tool bodies, a command host and a models.ask global)
 * with the coding tools, puts codemode last and returns the script tools and their namespaces
 * beside the list. The tests compare names in order, then cast single tools to read their
 * settings, so the fixed positions they use depend on that order. Further tests cover the limits
 * of a script run, the values scripts store per chat and bot, and a real command run through the
 * script's bash.
 */
#include "runner/src/bots/turn/turn_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "agent/src/codemode/codemode_tool.hpp"
#include "agent/src/tools/bash_tool.hpp"
#include "agent/tests/support/fake_tool.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "agent/tests/support/tool_test_support.hpp"
#include "runner/src/bots/runner_tools/memory_file_operations.hpp"
#include "runner/src/bots/runner_tools/runner_tool_catalogue.hpp"
#include "runner/src/bots/turn/models_ask_global.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/mcp/saved_catalogs.hpp"
#include "runner/src/plugins/mcp_tools/script_tool_catalogue.hpp"
#include "runner/src/state/command_runs/command_session_host.hpp"
#include "runner/src/state/jobs/chat_bot_scope.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace zelto::turn {
namespace {

using testing::AppFixture;
using Names = std::vector<std::string>;

// Keeps no sessions. The tests that use it compare the host's pointer and run no command through
// it.
class NoSessions final : public tools::CommandRunHost {
 public:
  void register_session(std::string_view, std::shared_ptr<tools::BashSession>) override {}
  std::shared_ptr<tools::BashSession> get(std::string_view) override { return nullptr; }
  void finished(std::string_view) override {}
};

// Every runner tool a fake, a command host, and a models.ask global.
TurnToolParts every_tool_parts() {
  // The fakes carry nothing but a name, which is enough to check selection and order. They are
  // added in catalogue order, so the order expected from build_turn_tools is its own work.
  TurnToolParts parts;
  for (runner_tools::RunnerToolKind kind : runner_tools::runner_tool_catalogue) {
    parts.runner_tools.push_back(testing::FakeTool::make({.name = std::string(runner_tools::runner_tool_name(kind))}));
  }
  parts.command_host = std::make_shared<NoSessions>();
  parts.models_ask = std::make_shared<ModelsAskGlobal>(
      [](json::Array, CancellationToken) -> Task<Result<json::Value>> { co_return json::Value("answer"); });
  return parts;
}

// Keeps the order of the tools, so a comparison with the result checks position as well as
// membership.
Names names_of(const std::vector<std::shared_ptr<const agent::Tool>>& tools) {
  Names out;
  for (const auto& tool : tools) out.emplace_back(tool->name());
  return out;
}

// The app fixture is declared before the turn context because the constructor takes the bot and
// the folders from it. The working folder is only named here, not created; a test that runs a
// command has to create it first.
struct TurnToolsTest : ::testing::Test {
  TurnToolsTest() {
    turn.chat_id = "c1";
    turn.bot = AppFixture::sample_bot("b1", "Ada");
    turn.working_folder = f.home() / "work";
    turn.memory_folder = f.home() / "workspaces" / "b1";
    f.add_bot(turn.bot);
  }
  AppFixture f;
  TurnToolContext turn;
};

TEST_F(TurnToolsTest, EveryToolInOfferOrderWithCodemodeLast) {
  TurnToolParts parts = every_tool_parts();
  // Copied before the parts are moved away, so that it can be compared with the host inside bash
  // below.
  const std::shared_ptr<tools::CommandRunHost> host = parts.command_host;
  const TurnTools tools = build_turn_tools(f.shared_app(), std::move(parts), turn, "/opt/zelto/bin/zelto");
  EXPECT_EQ(names_of(tools.tools),
            (Names{"list_teammates", "message_bot", "create_bot", "edit_bot", "routines", "search_plugins",
                   "install_plugin", "connect_plugin", "memory_update", "memory_log", "recall", "read", "write", "edit",
                   "bash", "bash_input", "bash_output", "grep", "find", "ls", "codemode"}));
  // Scripts get the memory, recall and file tools and a bash. The tools for teammates, routines
  // and plugins, the two that follow up a bash session, and codemode itself stay out. Bash comes
  // last here, although the offered list has it right after edit.
  EXPECT_EQ(names_of(tools.script_tools), (Names{"memory_update", "memory_log", "recall", "read", "write", "edit",
                                                 "grep", "find", "ls", "bash"}));
  const auto& codemode = dynamic_cast<const codemode::CodemodeTool&>(*tools.tools.back());
  ASSERT_EQ(codemode.host_functions().size(), 1u);
  EXPECT_EQ(codemode.host_functions()[0]->name(), "models.ask");
  // The listed bash runs sessions; the script's is one-shot.
  const auto& bash = dynamic_cast<const tools::BashTool&>(*tools.tools[14]);
  EXPECT_EQ(bash.command_run_host(), host);
  // Both tools are named "bash", so only comparing the pointers shows that they are two objects.
  EXPECT_NE(tools.script_tools.back(), tools.tools[14]);
}

// The Runner's parts: every runner tool with its body in catalogue order,
// and bash's sessions kept in the command-run registry for the turn's chat
// and bot.
TEST_F(TurnToolsTest, TheRunnersPartsGiveEveryRunnerToolAndTheTurnsCommandHost) {
  // The loop lends its executor and is never run: the callbacks below are placeholders that this
  // test does not call.
  testing::TestLoop loop;
  const TurnToolParts parts =
      runner_tool_parts(f.shared_app(), turn, loop.executor(), [](roster::Job) {},
                        std::make_shared<runner_tools::MemoryFileOperations>(),
                        [](app::App&, const roster::Routine&, CancellationToken) -> Task<routines::CheckAnswer> {
                          co_return routines::CheckAnswer{};
                        });
  Names catalogue;
  for (runner_tools::RunnerToolKind kind : runner_tools::runner_tool_catalogue) {
    catalogue.emplace_back(runner_tools::runner_tool_name(kind));
  }
  EXPECT_EQ(names_of(parts.runner_tools), catalogue);
  // The pointer form of dynamic_cast gives null for another host type, which the assertion reports
  // instead of throwing.
  const auto* host = dynamic_cast<const command_runs::CommandSessionHost*>(parts.command_host.get());
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(host->chat_id() + "/" + host->bot_id(), "c1/b1");
}

TEST_F(TurnToolsTest, WithoutRunnerBodiesOnlyTheCodingToolsAndCodemode) {
  // Empty parts take away more than the runner's own tools: without a command host bash_input and
  // bash_output go too, while bash itself stays.
  const TurnTools tools = build_turn_tools(f.shared_app(), TurnToolParts{}, turn, "/opt/zelto/bin/zelto");
  EXPECT_EQ(names_of(tools.tools), (Names{"read", "write", "edit", "bash", "grep", "find", "ls", "codemode"}));
  EXPECT_EQ(names_of(tools.script_tools), (Names{"read", "write", "edit", "grep", "find", "ls", "bash"}));
  const auto& codemode = dynamic_cast<const codemode::CodemodeTool&>(*tools.tools.back());
  EXPECT_TRUE(codemode.host_functions().empty());
}

// The turn's one host lists the script tools as the bot's own and the
// installed plugins' saved tools under their namespaces, and codemode
// describes them before any server runs.
TEST_F(TurnToolsTest, TheScriptHostCarriesTheScriptToolsAndTheSavedPluginTools) {
  plugins::Installed plugin;
  plugin.manifest.id = "my-notes";
  plugin.manifest.name = "My Notes";
  plugin.manifest.servers = {{"main", plugins::StdioServer{}}};
  // The installed plugin and its saved catalogue are both put in place before the tools are built.
  // They share the id "my-notes" and the server key "main", and no server process is started for
  // them.
  installed::with_plugin_lock(f.app(), [&](installed::PluginState& state) { state.installed = {plugin}; });
  plugins::SavedServer saved;
  saved.tools = {json::Object{{"name", "find"}, {"description", "Find notes"}, {"inputSchema", json::Object{}}}};
  auto path = mcp::build_plugin_catalog_path(f.home(), "my-notes");
  std::filesystem::create_directories(path->parent_path());
  ASSERT_TRUE(mcp::write_saved_catalog(*path, plugins::SavedCatalog{{{"main", saved}}}).ok());

  const TurnTools tools = build_turn_tools(f.shared_app(), TurnToolParts{}, turn, "/opt/zelto/bin/zelto");
  const std::vector<codemode::ToolEntry> listed = tools.namespaces->tools();
  // The bot's own tools come first, in the order of script_tools, and the plugin's single tool
  // follows.
  ASSERT_EQ(listed.size(), tools.script_tools.size() + 1);
  for (std::size_t i = 0; i < tools.script_tools.size(); ++i) {
    EXPECT_EQ(listed[i].tool, tools.script_tools[i]);
    EXPECT_EQ(listed[i].kind, codemode::ToolKind::own);
  }
  // The script name joins the plugin id, with its dash turned into an underscore, to the tool name
  // by two underscores. This keeps the plugin's "find" apart from the bot's own "find". The
  // namespace keeps the id as it is, and the display name is looked up from the script name.
  EXPECT_EQ(listed.back().tool->name(), "my_notes__find");
  EXPECT_EQ(listed.back().namespace_name, "my-notes");
  EXPECT_EQ(mcp_tools::plugin_name_of_script_tool(*tools.namespaces, "my_notes__find"), "My Notes");
  const auto& codemode = dynamic_cast<const codemode::CodemodeTool&>(*tools.tools.back());
  EXPECT_NE(codemode.description().find("my_notes__find"), std::string_view::npos);
  EXPECT_NE(codemode.description().find("My Notes"), std::string_view::npos);
}

// The executable's file name decides whether its folder goes to the front of PATH: "zelto" in any
// letter case, with or without ".exe", does so. A longer name such as "zelto2", or a test binary,
// adds no folder. The two variables are set either way.
TEST_F(TurnToolsTest, CommandsGetTheSessionEnvironment) {
  struct Case {
    std::string executable;
    Names path_front;
  };
  const Case cases[] = {
      {"/opt/zelto/bin/zelto", {"/opt/zelto/bin"}},
      {"/opt/zelto/bin/Zelto", {"/opt/zelto/bin"}},
      {"/opt/zelto/bin/ZELTO.exe", {"/opt/zelto/bin"}},
      {"/opt/zelto/bin/zelto2", {}},
      {"/opt/zelto/bin/cli_tests", {}},
  };
  for (const Case& c : cases) {
    const TurnTools tools = build_turn_tools(f.shared_app(), TurnToolParts{}, turn, c.executable);
    // With empty parts the list starts read, write, edit, bash, so bash is at index 3, not at 14
    // as in the full list.
    const auto& bash = dynamic_cast<const tools::BashTool&>(*tools.tools[3]);
    EXPECT_EQ(bash.extra_env().vars,
              (process::EnvPairs{{"ZELTO_HOME", f.home().string()}, {"ZELTO_PORT", "4862"}}))
        << c.executable;
    EXPECT_EQ(bash.extra_env().path_prepend, c.path_front) << c.executable;
    EXPECT_EQ(bash.working_dir(), turn.working_folder.string());
  }
}

// A chat's script may run for 30 minutes and a routine's for 10. The memory limit is 256 MiB, that
// is 256 * 1024 * 1024 bytes. Checking the length of the guidance makes a change to its wording
// show up here.
TEST_F(TurnToolsTest, CodemodeSettings) {
  const codemode::CodemodeConfig chat = turn_codemode_config(false, false);
  EXPECT_EQ(chat.note, std::string(kScriptGuidance));
  EXPECT_EQ(kScriptGuidance.size(), 249u);
  EXPECT_EQ(chat.max_run_time, std::chrono::seconds(1800));
  EXPECT_EQ(chat.declaration_budget, 3000u);
  EXPECT_EQ(chat.max_output_tokens, 10000u);
  EXPECT_EQ(chat.memory_limit, 268435456u);
  EXPECT_EQ(chat.parallel_calls, 8u);
  EXPECT_FALSE(chat.plugin_servers);
  const codemode::CodemodeConfig routine = turn_codemode_config(true, true);
  EXPECT_EQ(routine.max_run_time, std::chrono::seconds(600));
  EXPECT_TRUE(routine.plugin_servers);

  // Checks the path from the turn context to the tool: the routine flag has to reach the
  // configuration that codemode is built with.
  turn.routine_run = true;
  const TurnTools tools = build_turn_tools(f.shared_app(), TurnToolParts{}, turn, "/x/zelto");
  EXPECT_EQ(dynamic_cast<const codemode::CodemodeTool&>(*tools.tools.back()).config().max_run_time,
            std::chrono::seconds(600));
}

// The lengths pin the texts without repeating them, so rewording one means updating its number
// here. The call passes its argument array to the callback and returns the callback's value: "hi"
// comes back as "hi!".
TEST(ModelsAsk, DescriptorTexts) {
  ModelsAskGlobal ask([](json::Array arguments, CancellationToken) -> Task<Result<json::Value>> {
    co_return json::Value(arguments.at(0).as_string() + "!");
  });
  EXPECT_EQ(ask.name(), "models.ask");
  EXPECT_EQ(ask.name().size(), 10u);
  EXPECT_EQ(ask.description().size(), 286u);
  EXPECT_EQ(ask.signature().size(), 84u);
  testing::TestLoop loop;
  auto answer = loop.run(ask.call(json::Array{json::Value("hi")}, CancellationToken()));
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value(), json::Value("hi!"));
}

TEST_F(TurnToolsTest, ValuesAreKeptPerChatAndBot) {
  f.add_bot(AppFixture::sample_bot("b2", "Bea"));
  // Makes a new store object on each call, so a value that loads through it was kept outside the
  // object that saved it.
  const auto scope = [&](std::string chat_id, std::string bot_id) {
    return jobs::ChatBotScope{std::move(chat_id), std::move(bot_id), f.shared_app()}.script_value_store();
  };
  auto mine = scope("c1", "b1");
  ASSERT_TRUE(mine->save(codemode::StoreWrites{{}, {{"k", json::Value(1)}}}).ok());
  // Values load as JSON text, so the number 1 comes back as the string "1".
  EXPECT_EQ(scope("c1", "b1")->load(), (codemode::StoredValues{{"k", "1"}}));
  EXPECT_TRUE(scope("c1", "b2")->load().empty());
  EXPECT_TRUE(scope("c2", "b1")->load().empty());

  // The bot deleted while its script ran: nothing written, nothing logged.
  f.app().roster.state.with_lock([](roster::RosterState& state) { state.bots.erase(state.bots.begin()); });
  // Capturing starts before the save and stays on, so the same capture proves the silence here and
  // the single line further down.
  testing::LogCapture log("trace");
  // The save reports success although it writes nothing. The load below still gives 1, not 2,
  // which also shows that the earlier value outlives the bot's entry in the roster.
  EXPECT_TRUE(mine->save(codemode::StoreWrites{{}, {{"k", json::Value(2)}}}).ok());
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(scope("c1", "b1")->load(), (codemode::StoredValues{{"k", "1"}}));

  // A store that cannot be read starts empty and says so.
  testing::execute_sql(f.app().store, "DROP TABLE codemode_store");
  EXPECT_TRUE(scope("c1", "b2")->load().empty());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("reading a script's stored values"), std::string::npos);
}

}  // namespace
}  // namespace zelto::turn

namespace zelto::turn {
namespace {

// The script's bash runs one command in the working folder with the session
// environment, and a nonzero exit is a result that carries the code.
TEST_F(TurnToolsTest, ScriptBashRunsOneShotWithTheEnvironment) {
  // The fixture only names this folder, and the command needs it to exist as its current
  // directory.
  std::filesystem::create_directories(turn.working_folder);
  const TurnTools tools = build_turn_tools(f.shared_app(), TurnToolParts{}, turn, "/opt/bin/zelto");
  const auto& bash = *tools.script_tools.back();
  testing::TestLoop loop;
  // Starts the tool call and drives the loop until it has finished, so the command really runs.
  // The tool outlives the call because the TurnTools above holds it.
  const auto run = [&](std::string command) {
    auto call = testing::start_call(
        loop, bash.execute("call-1", json::Object{{"command", command}, {"description", "test"}}, CancellationToken(),
                           agent::no_tool_updates()));
    return testing::finish_call(loop, call);
  };
  // The added colons let the pattern match a PATH entry at either end of the list too. The final
  // newline of the expected output comes from echo, since the printf format has none.
  auto printed = run("printf '%s %s' \"$ZELTO_PORT\" \"$(pwd)\"; case \":$PATH:\" in *:/opt/bin:*) echo ' front';; esac");
  ASSERT_TRUE(printed) << printed.error().message();
  // The path is resolved because pwd may print the real folder where the temporary folder is
  // reached through a link.
  EXPECT_EQ(printed->structured->get().find("output")->as_string(),
            "4862 " + std::filesystem::canonical(turn.working_folder).string() + " front\n");
  // The call itself succeeds and the 3 is found in the structured result; an error is not how a
  // failed command is told.
  auto failed = run("exit 3");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->structured->get().find("exit_code")->as_i64(), 3);
}

}  // namespace
}  // namespace zelto::turn
