// `zelto mcp …` against a fake serve that answers every request alike, and
// with no serve, the requests then running in the command's own App (with
// recording methods, or this build's own over a real mcp.json).
#include "cli/src/commands/mcp_commands.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <mutex>

#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/socket_owner.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "cli/tests/support/fake_serve.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/live_mcp_app.hpp"

namespace zelto::commands {
namespace {

using testing::AppFixture;
using testing::FakeServe;
using testing::ServeScript;

// One command run: its streams, the local methods it may use, the calls
// they saw.
struct McpRun {
  // The port decides the route. With a closed port the command finds no serve and uses `methods`;
  // with a `FakeServe` port it goes over the socket and `calls` stays empty. `fixture` is declared
  // last and so destroyed first, while the members that its callback and the handlers refer to
  // still exist.
  local_api::MethodRegistry methods;
  std::mutex mutex;
  std::vector<std::string> calls;  // "{method} {params}" of the local runs
  std::string out, err;
  std::vector<mcp_json::ImportCandidate> sources;
  // This is a borrowed pointer. The App's services own the host, so it is valid only while
  // `fixture` lives.
  testing::RecordingMcpHost* host = nullptr;
  AppFixture fixture{AppFixture::Unopened{}};

  explicit McpRun(std::uint16_t port) {
    fixture.set_port(port);
    // The callback has to be registered before `open()`, which builds the App with these services.
    // It stores the raw pointer before giving up ownership.
    fixture.customize_services([this](app::AppServices& services) {
      auto recording = std::make_unique<testing::RecordingMcpHost>();
      host = recording.get();
      services.mcp_host = std::move(recording);
    });
    fixture.open();
  }
  // The local method answers the replies in turn, the last one again; a
  // reply starting with "!" is an error.
  void answer_here(const std::string& method, std::vector<std::string> replies) {
    // The remaining replies are shared, so copies of the handler would take from one list. The
    // list must not be empty, because the handler reads its front on every call. Given replies A
    // and B, three calls get A, B and B.
    auto left = std::make_shared<std::vector<std::string>>(std::move(replies));
    methods.add(method, [this, left](local_api::MethodCall call) -> Task<local_api::MethodOutcome> {
      std::string reply;
      {
        // Several reconnects can be under way together, so the call log and the reply list change
        // under one lock. The block holds no suspension point, so the lock is released before the
        // coroutine returns.
        std::lock_guard lock(mutex);
        calls.push_back(call.method + " " + json::write_compact(call.params));
        reply = left->front();
        if (left->size() > 1) left->erase(left->begin());
      }
      if (reply.starts_with('!')) co_return fail(reply.substr(1));
      // The parse result is used unchecked, so a reply without the leading "!" has to be valid
      // JSON.
      co_return *json::parse(reply);
    });
  }
  // The callbacks capture this object, so it has to outlive the command that uses the result.
  McpCommandIo io() {
    McpCommandIo io;
    io.out = [this](std::string_view text) { out += text; };
    io.err = [this](std::string_view text) { err += text; };
    io.route.methods = &methods;
    io.route.client.owner_of = testing::owned_by(::geteuid());
    // A short limit keeps a test from waiting long for a peer that does not complete the upgrade.
    io.route.client.upgrade_limit = std::chrono::milliseconds(500);
    io.import_sources = [this] { return sources; };
    return io;
  }
  // The command's status as "ok", "quiet" (exit 1, nothing more) or
  // "error: …".
  std::string run(cli::McpCommand command) {
    Runtime runtime;
    const Status status = runtime.block_on(run_mcp_command(std::move(command), fixture.shared_app(), io()));
    if (status.ok()) return "ok";
    // A shown failure has already been reported in the command's own output. Keeping it apart from
    // other errors lets a test check that no second message follows.
    return is_shown_failure(status.error()) ? "quiet" : "error: " + status.error().message();
  }
};

// This build's methods, standard output kept in `out`.
McpCommandIo standard_methods_io(std::string& out) {
  // `methods` is left at its default here, which is what makes the command use the build's own
  // methods. `out` is captured by reference and must outlive the returned value.
  McpCommandIo io;
  io.out = [&out](std::string_view text) { out += text; };
  io.err = [](std::string_view) {};
  io.route.client.owner_of = testing::owned_by(::geteuid());
  io.route.client.upgrade_limit = std::chrono::milliseconds(500);
  return io;
}

ServeScript answering(const std::string& result) {
  // The script holds a single reply, with the id fixed at 1, so a test chooses only the result
  // inside it.
  return ServeScript{ServeScript::Mode::websocket, {testing::text(R"({"id":1,"result":)" + result + "}")}};
}

// Of the five entries only a, b and c are to be connected: one of the others is turned off and the
// last has a problem in its configuration. That gives the "3 servers" in the progress line.
const std::string three_servers =
    R"({"path":"/h/mcp.json","servers":[{"name":"a","status":{"state":"ready"}},{"name":"b","status":{"state":"ready"}},)"
    R"({"name":"c","status":{"state":"ready"}},{"name":"off","enabled":false,"status":{"state":"ready"}},)"
    R"({"name":"bad","problem":"Broken.","status":{}}]})";

TEST(McpCommands, ListConnectsHereFirstAndExitsQuietlyOnAProblem) {
  McpRun local(testing::closed_port());
  // The first reply is the list before connecting and the second the list afterwards. The exit
  // status follows the second one, where b needs a sign-in.
  local.answer_here("mcp.list", {three_servers, R"({"path":"/h/mcp.json","servers":[)"
                                                R"({"name":"a","status":{"state":"ready"},"tool_count":1},)"
                                                R"({"name":"b","status":{"state":"needs_auth"}}]})"});
  // Every reconnect fails, yet "it failed" is not what the command reports. What counts is the
  // state the second list gives.
  local.answer_here("mcp.reconnect", {"!it failed"});
  EXPECT_EQ(local.run(cli::McpList{}), "quiet") << "b needs a sign-in";
  EXPECT_EQ(local.err, "Connecting 3 servers…\n");
  std::vector<std::string> calls = local.calls;
  // The three reconnects have no fixed order among themselves, so only they are sorted. The first
  // and last entries stay in place, which checks that one list comes before all the reconnects and
  // one after.
  std::sort(calls.begin() + 1, calls.end() - 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"mcp.list {}", R"(mcp.reconnect {"fresh":false,"name":"a"})",
                                             R"(mcp.reconnect {"fresh":false,"name":"b"})",
                                             R"(mcp.reconnect {"fresh":false,"name":"c"})", "mcp.list {}"}));
  // The path takes 11 characters and the two line breaks bring it to 13.
  EXPECT_EQ(local.out.substr(0, 13), "/h/mcp.json\n\n");
  EXPECT_EQ(local.out.find("Error"), std::string::npos);

  FakeServe serve(answering(R"({"path":"/h/mcp.json","servers":[{"name":"a","status":{"state":"ready"},"tool_count":2}]})"));
  McpRun served(serve.port());
  EXPECT_EQ(served.run(cli::McpList{}), "ok");
  // A running serve keeps its own connections, so the command prints no progress line and calls no
  // local method.
  EXPECT_EQ(served.err, "");
  EXPECT_EQ(served.out, "/h/mcp.json\n\n  a  ✔ 2 tools  \"\"\n");
  EXPECT_TRUE(served.calls.empty());
}

TEST(McpCommands, GetDropsOnlyTheConnectionThisProcessMade) {
  const std::string reconnected = R"({"path":"/h/mcp.json","server":{"id":"files-id","name":"files",)"
                                  R"("status":{"state":"ready"},"tool_count":1,"config":{"command":"npx"},"tools":[]}})";
  McpRun local(testing::closed_port());
  local.answer_here("mcp.reconnect", {reconnected});
  EXPECT_EQ(local.run(cli::McpGet{"files"}), "ok");
  EXPECT_EQ(local.err, "Connecting files…\n");
  // The connection is dropped by the server's id, not by the name typed. The reply gives the two
  // different values so that a mix-up would show.
  EXPECT_EQ(local.host->invalidated(), std::vector<std::string>{"files-id"});
  EXPECT_EQ(local.out, "files\n  Command   npx\n  State     ✔ 1 tool\n");

  FakeServe serve(answering(reconnected));
  McpRun served(serve.port());
  EXPECT_EQ(served.run(cli::McpGet{"files"}), "ok");
  // Here the connection belongs to the serve, so the command must leave it alone, although its
  // output is the same as in the local run.
  EXPECT_TRUE(served.host->invalidated().empty());
  EXPECT_EQ(served.out, local.out);
}

TEST(McpCommands, AddSavesFirstAndSaysSoEvenWhenTheReconnectFails) {
  McpRun run(testing::closed_port());
  run.answer_here("mcp.save", {R"({"path":"/h/mcp.json","server":{}})"});
  run.answer_here("mcp.reconnect", {"!No relay is configured, so this Device cannot reach Rig."});
  cli::McpAdd add{"web", {"http://127.0.0.1:9/mcp", "-H", "X: y"}, {}, {}, {}, {}, {}};
  // The save has gone through by the time the reconnect fails. The "Added" line therefore stands,
  // and the failure becomes the command's status.
  EXPECT_EQ(run.run(add), "error: No relay is configured, so this Device cannot reach Rig.");
  EXPECT_EQ(run.out, "Added web to /h/mcp.json.\n");
  // The saved configuration already has the header split into name and value and the transport
  // filled in, although the words held only a URL and `-H`.
  EXPECT_EQ(run.calls.front(), R"(mcp.save {"config":{"headers":{"X":"y"},"type":"http","url":"http://127.0.0.1:9/mcp"},"name":"web"})");

  struct Case {
    std::string json, outcome;
  };
  for (const Case& c : {Case{R"({"mcpServers":{"a":{"command":"x"},"b":{"command":"y"}}})",
                             "error: That JSON has 2 servers. Give one server's JSON, or add them all with `zelto mcp import <file>`."},
                        Case{R"({"mcpServers":{}})",
                             "error: No MCP servers in that JSON: expected mcpServers, a server's command, or its url."},
                        Case{"", "error: Paste a server's JSON."}}) {
    McpRun pasted(testing::closed_port());
    // No local method is registered for these runs and none is called, so each bad text is refused
    // before anything could be saved.
    EXPECT_EQ(pasted.run(cli::McpAddJson{"x", c.json}), c.outcome) << c.json;
    EXPECT_TRUE(pasted.calls.empty());
  }
}

TEST(McpCommands, EditsPrintTheirLines) {
  // All six methods give this same reply, so the tool count in the `McpEnable` line comes from
  // here, and the differences between cases come from the commands themselves.
  const std::string details = R"({"path":"/h/mcp.json","server":{"name":"s","status":{"state":"ready"},"tool_count":2}})";
  struct Case {
    cli::McpCommand command;
    std::string out, call;
  };
  const Case cases[] = {
      {cli::McpEnable{"s"}, "Turned s on.\n✔ s is ready with 2 tools.\n", R"(mcp.set_enabled {"enabled":true,"name":"s"})"},
      {cli::McpDisable{"s"}, "Turned s off. Bots no longer see it.\n", R"(mcp.set_enabled {"enabled":false,"name":"s"})"},
      {cli::McpRemove{"s"}, "Removed s.\n", R"(mcp.remove {"name":"s"})"},
      {cli::McpSignOut{"s"}, "Signed out of s. Its next use asks for a sign-in again.\n", R"(mcp.sign_out {"name":"s"})"},
      {cli::McpHide{"s", "echo*"}, "Hid echo* of s. Bots no longer see it.\n",
       R"(mcp.hide_tool {"hidden":true,"name":"s","tool":"echo*"})"},
      {cli::McpShow{"s", "echo"}, "Bots see s's echo again.\n", R"(mcp.hide_tool {"hidden":false,"name":"s","tool":"echo"})"},
      {cli::McpSignIn{"s"}, "✔ Signed in to s.\n", R"(mcp.sign_in {"name":"s","wait":true})"},
  };
  for (const Case& c : cases) {
    McpRun run(testing::closed_port());
    for (const char* method : {"mcp.set_enabled", "mcp.remove", "mcp.sign_out", "mcp.hide_tool", "mcp.sign_in", "mcp.reconnect"}) {
      run.answer_here(method, {details});
    }
    EXPECT_EQ(run.run(c.command), "ok") << c.call;
    EXPECT_EQ(run.out, c.out) << c.call;
    // Only the first call is compared. A command may make further ones, such as a reconnect after
    // its edit.
    EXPECT_EQ(run.calls.front(), c.call);
  }
}

TEST(McpCommands, ReloadSaysWhoReadTheFileThenItsError) {
  FakeServe serve(answering(R"({"servers":[]})"));
  McpRun served(serve.port());
  EXPECT_EQ(served.run(cli::McpReload{}), "ok");
  EXPECT_EQ(served.out, "zelto serve read mcp.json again.\n");

  McpRun local(testing::closed_port());
  // The method itself succeeds and carries the problem in its `error` member. The command has to
  // turn that into a failed status after it has printed its line.
  local.answer_here("mcp.reload", {R"({"error":"mcp.json cannot be read: it is a folder.","servers":[]})"});
  EXPECT_EQ(local.run(cli::McpReload{}), "error: mcp.json cannot be read: it is a folder.");
  EXPECT_EQ(local.out, "zelto serve is not running; it reads mcp.json when it starts.\n");
}

TEST(McpCommands, ImportSavesEachNameOnce) {
  testing::TempFolder folder;
  std::ofstream(folder.path() / "one.json") << R"({"mcpServers":{"files":{"command":"a"},"web":{"url":"https://h.example/mcp"}}})";
  std::ofstream(folder.path() / "two.json") << R"({"mcpServers":{"files":{"command":"b"},"known":{"command":"c"}}})";
  McpRun run(testing::closed_port());
  // The order matters: `files` is in both files, and the first source wins. The second source's
  // copy is skipped with the same words as `known`, so names saved earlier in the run count as
  // present too. A source whose file is missing gets a line of its own and does not fail the
  // command.
  run.sources = {{"Cursor", folder.path() / "one.json"}, {"Windsurf", folder.path() / "two.json"},
                 {"Gone", folder.path() / "missing.json"}};
  run.answer_here("mcp.list", {R"({"servers":[{"name":"known"}]})"});
  run.answer_here("mcp.save", {R"({"path":"/h/mcp.json"})"});
  EXPECT_EQ(run.run(cli::McpImport{}), "ok");
  EXPECT_EQ(run.out,
            "Cursor: added files, web.\n"
            "Windsurf: nothing to add.\n"
            "  skipped files: mcp.json has it already\n"
            "  skipped known: mcp.json has it already\n"
            "Gone: it is not there\n");
  // The list is read once at the start, and the two saves are for `files` and `web`.
  EXPECT_EQ(run.calls.size(), 3u) << "list, then two saves";

  // No method is registered for this run, and with no sources the command still ends with success
  // and a suggestion.
  McpRun nothing(testing::closed_port());
  EXPECT_EQ(nothing.run(cli::McpImport{}), "ok");
  EXPECT_EQ(nothing.out, "No other app's MCP servers on this computer. Name a file: zelto mcp import <file>\n");
}

TEST(McpCommands, ABrokenMcpJsonRefusesEveryEditAndStaysAsItWas) {
  testing::LiveMcpApp live(testing::closed_port());
  // Three braces open and only one closes, so the text cannot be parsed as JSON.
  const std::string broken = "{\"mcpServers\": {\"a\": {\"command\": \"x\"}\n";
  live.write_mcp_json(broken);
  std::string out;
  const McpCommandIo io = standard_methods_io(out);
  // Each of these commands would have to rewrite mcp.json. They run in turn against the same App
  // and file, so an edit that got through would also spoil the comparison at the end.
  const cli::McpCommand edits[] = {
      cli::McpAdd{"n", {"cmd"}, {}, {}, {}, {}, {}}, cli::McpRemove{"a"}, cli::McpEnable{"a"}, cli::McpDisable{"a"},
      cli::McpHide{"a", "t"}, cli::McpShow{"a", "t"},
  };
  for (const cli::McpCommand& edit : edits) {
    const Status status = live.runtime().block_on(run_mcp_command(edit, live.shared_app(), io));
    ASSERT_FALSE(status.ok());
    EXPECT_NE(status.error().message().find("Fix the file first."), std::string::npos) << status.error().message();
  }
  // Reading in binary mode compares the exact bytes, so even a changed line break would be
  // noticed.
  std::ifstream in(live.f.home() / "mcp.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);
}

TEST(McpCommands, AServerThatFailsToStartStaysSavedAndSaysWhy) {
  testing::LiveMcpApp live(testing::closed_port());
  std::string out;
  const McpCommandIo io = standard_methods_io(out);
  cli::McpAdd add{"gone", {"/nonexistent/zelto-test-command"}, {}, {}, {}, {}, {}};
  // Saved, said, and a failed status: a script sees that it does not work.
  const Status added = live.runtime().block_on(run_mcp_command(add, live.shared_app(), io));
  ASSERT_FALSE(added.ok());
  // The reason is already in the output, so the status carries the failure without asking for a
  // second message.
  EXPECT_TRUE(is_shown_failure(added.error()));
  EXPECT_EQ(out.substr(0, 10), "Added gone");
  EXPECT_NE(out.find("✘ gone did not connect: "), std::string::npos) << out;
  // The entry is still known by its name after the failed start, so the failure did not undo the
  // save.
  EXPECT_EQ(live.server_id("gone"), "gone");
  // The output is cleared so that the last check sees the list's own line for the server and not
  // the text left by the add.
  out.clear();
  EXPECT_TRUE(is_shown_failure(live.runtime().block_on(run_mcp_command(cli::McpList{}, live.shared_app(), io)).error()));
  EXPECT_NE(out.find("  gone  ✘ "), std::string::npos) << out;
}

}  // namespace
}  // namespace zelto::commands
