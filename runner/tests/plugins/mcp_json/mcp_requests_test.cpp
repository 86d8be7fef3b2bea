// The mcp.* requests: one parameter table and one method table for the
// handler that local calls and other Devices share, the reconnect that
// answers details whatever the connection did, the sign-in's roads, the
// choice of Runner, and the local API's eleven methods.
#include "runner/src/plugins/mcp_json/mcp_requests.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/api/plugin_api/mcp_methods.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/tests/support/bot_api_fakes.hpp"
#include "runner/tests/support/live_mcp_app.hpp"

namespace zelto::mcp_json {
namespace {

using testing::LiveMcpApp;

// A sign-in that answers `message` and, when `finishes`, keeps the sender
// so the test decides how it ends.
class FakeSignIns final : public mcp::ServerSignIns {
 public:
  // The receiver goes to the caller and the sender stays here, so the request waits on a channel
  // the test controls. A refusal returns before anything is recorded, so a refused start does not
  // show in started(). Each accepted start replaces the sender of the one before.
  Task<Result<mcp::SignInStart>> start_server_sign_in(std::shared_ptr<app::App>, std::string plugin_id,
                                                      std::string server) override {
    auto [sender, receiver] = oneshot<std::optional<std::string>>();
    {
      std::lock_guard lock(mutex_);
      if (refusal_) co_return fail(*refusal_);
      ending_ = std::move(sender);
      started_.push_back(plugin_id + " " + server);
    }
    co_return mcp::SignInStart{"Opened the page.", std::move(receiver)};
  }
  std::vector<std::string> started() {
    std::lock_guard lock(mutex_);
    return started_;
  }
  void refuse(std::string text) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(text);
  }
  // Ends the last sign-in: "success", a failure text, or "closed".
  void end(const std::string& how) {
    std::lock_guard lock(mutex_);
    if (how == "success") {
      ending_.send(std::nullopt);
    } else if (how == "closed") {
      // Assigning an empty sender destroys the held one without sending, so the waiting side sees
      // a closed channel with no outcome, unlike nullopt, which means success.
      ending_ = {};
    } else {
      ending_.send(how);
    }
  }

 private:
  // Guards the three fields below: a request can run on the runtime while the test's own thread
  // reads the list or ends a sign-in.
  std::mutex mutex_;
  std::vector<std::string> started_;
  std::optional<std::string> refusal_;
  OneshotSender<std::optional<std::string>> ending_;
};

struct McpRequests : ::testing::Test {
  LiveMcpApp live;
  std::shared_ptr<FakeSignIns> sign_ins = std::make_shared<FakeSignIns>();

  void SetUp() override {
    // files connects, broken starts a child that exits after writing to stderr, off is turned off
    // but has a command, and bad is turned off and also has neither command nor url. The last two
    // tell "turned off" apart from "has a problem".
    live.write_mcp_json(R"({"mcpServers":{"files":)" + live.scripted_entry("") +
                        R"(,"broken":)" + live.scripted_entry("stderr-exit") +
                        R"(,"off":{"command":"x","disabled":true},"bad":{"disabled":true}}})");
  }
  // The outcome as "error: …" or the answer's compact JSON.
  std::string call(const std::string& method, const std::string& params) {
    auto outcome = live.runtime().block_on(
        handle_mcp_request(live.shared_app(), method, *json::parse(params), sign_ins));
    return outcome.ok() ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  }
  json::Value answer(const std::string& method, const std::string& params) {
    auto outcome = live.runtime().block_on(handle_mcp_request(live.shared_app(), method, *json::parse(params), sign_ins));
    EXPECT_TRUE(outcome.ok()) << method << " " << (outcome.ok() ? "" : outcome.error().message());
    return outcome.ok() ? *outcome : json::Value();
  }
  std::shared_ptr<mcp::ServerConnection> live_files() {
    return live.app().mcp_host->get_live_connection(mcp::connection_key(live.server_id("files"), "mcp"));
  }
};

std::string state_of(const json::Value& details) {
  return testing::member_json(*details.find("server")->find("status"), "state");
}

TEST_F(McpRequests, ParametersAreReadInOrderAndAlike) {
  struct Case {
    std::string method, params, outcome;  // the outcome's start
  };
  // Wrong types and blank text count as missing, so {"name":5} gets the same answer as {}. Where
  // tool and hidden are both wrong, tool is named, which fixes the reading order. Names are
  // trimmed but keep their letter case, so Files does not find files. mcp.parse is unknown to this
  // handler; the local API answers it.
  const Case cases[] = {
      {"mcp.get", R"({})", "error: missing name"},
      {"mcp.get", R"({"name":5})", "error: missing name"},
      {"mcp.get", R"({"name":"   "})", "error: missing name"},
      {"mcp.get", R"({"name":"  files  "})", R"({"path":)"},
      {"mcp.set_enabled", R"({"name":"files","enabled":"true"})", "error: missing enabled"},
      {"mcp.hide_tool", R"({"name":"files","tool":"","hidden":"x"})", "error: missing tool"},
      {"mcp.hide_tool", R"({"name":"files","tool":"echo","hidden":"x"})", "error: missing hidden"},
      {"mcp.sign_out", R"({"name":"nope"})", "error: No server named nope in mcp.json."},
      {"mcp.reconnect", R"({"name":"Files"})", "error: No server named Files in mcp.json."},
      {"mcp.parse", R"({"text":"{}"})", "error: Unknown request mcp.parse"},
      {"mcp.list2", R"({})", "error: Unknown request mcp.list2"},
  };
  for (const Case& c : cases) {
    const std::string outcome = call(c.method, c.params);
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.method << " " << c.params << " → " << outcome;
  }
  const json::Value details = answer("mcp.get", R"({"name":"  files  "})");
  EXPECT_EQ(testing::member_json(*details.find("server"), "name"), R"("files")");
}

TEST_F(McpRequests, EveryMethodAnswersItsOwnShape) {
  struct Case {
    std::string method, params;
    std::string shape;  // "details", "list", "null" or "message"
  };
  // The rows run in order on one file: added is saved, turned off and at last removed, so moving
  // mcp.remove ahead of mcp.set_enabled would make that row fail.
  const Case cases[] = {
      {"mcp.get", R"({"name":"files"})", "details"},
      {"mcp.list", R"({})", "list"},
      {"mcp.reload", R"({})", "list"},
      {"mcp.save", R"({"name":"added","config":{"command":"x"}})", "details"},
      {"mcp.set_enabled", R"({"name":"added","enabled":false})", "details"},
      {"mcp.hide_tool", R"({"name":"files","tool":"echo","hidden":true})", "details"},
      {"mcp.reconnect", R"({"name":"files"})", "details"},
      {"mcp.sign_out", R"({"name":"files"})", "details"},
      {"mcp.sign_in", R"({"name":"files"})", "message"},
      {"mcp.remove", R"({"name":"added"})", "null"},
  };
  for (const Case& c : cases) {
    const json::Value got = answer(c.method, c.params);
    SCOPED_TRACE(c.method + " " + json::write_compact(got));
    if (c.shape == "details") {
      ASSERT_TRUE(got.find("path") && got.find("server") && got.find("server")->find("tools"));
    } else if (c.shape == "list") {
      EXPECT_TRUE(got.find("servers") && got.find("servers")->is_array());
    } else if (c.shape == "null") {
      EXPECT_TRUE(got.is_null());
    } else {
      EXPECT_EQ(json::write_compact(got), R"({"message":"Opened the page."})");
    }
  }
  // After this save no entry is named files any more, so details looked up by previous_name would
  // find nothing.
  const json::Value renamed = answer("mcp.save", R"({"name":"two","previous_name":"files","config":)" +
                                                     live.scripted_entry("") + "}");
  EXPECT_EQ(testing::member_json(*renamed.find("server"), "name"), R"("two")") << "the details of the saved name";
}

TEST_F(McpRequests, ReconnectAnswersDetailsWhateverTheConnectionDid) {
  // A child that exits is not an error of the request: the answer is still a details object, its
  // status is error, and detail carries the line the child wrote.
  const json::Value broken = answer("mcp.reconnect", R"({"name":"broken"})");
  EXPECT_EQ(state_of(broken), R"("error")");
  EXPECT_NE(testing::member_json(*broken.find("server")->find("status"), "detail").find("fatal line"), std::string::npos);

  EXPECT_EQ(state_of(answer("mcp.reconnect", R"({"name":"files","fresh":false})")), R"("ready")");
  const auto first = live_files();
  ASSERT_NE(first, nullptr);
  (void)answer("mcp.reconnect", R"({"name":"files","fresh":false})");
  EXPECT_EQ(live_files(), first) << "fresh false reuses the live connection";
  // Only a boolean false asks for reuse; a missing fresh and the text "no" both make a new
  // connection. Holding before during the call keeps the old object alive, so a new connection
  // cannot land at the same address and pass for the old one.
  for (const char* fresh : {R"({"name":"files"})", R"({"name":"files","fresh":"no"})"}) {
    const auto before = live_files();
    (void)answer("mcp.reconnect", fresh);
    EXPECT_NE(live_files(), before) << fresh << " counts as fresh";
  }

  // Without a live connection both requests need a new one. The starts are counted after the drop
  // and compared as a difference, because the calls above have started children too.
  live.app().mcp_host->invalidate_plugin_connections(live.server_id("files"));
  const std::size_t starts = live.starts().size();
  auto executor = live.runtime().executor();
  const json::Value params = *json::parse(R"({"name":"files","fresh":false})");
  // Both are spawned before either is joined, so the second can arrive while the first is still
  // connecting and has to share its attempt.
  auto one = spawn(executor, testing::optional_outcome(handle_mcp_request(live.shared_app(), "mcp.reconnect", params, sign_ins)));
  auto two = spawn(executor, testing::optional_outcome(handle_mcp_request(live.shared_app(), "mcp.reconnect", params, sign_ins)));
  EXPECT_TRUE(live.runtime().block_on(one.join())->ok());
  EXPECT_TRUE(live.runtime().block_on(two.join())->ok());
  EXPECT_EQ(live.starts().size(), starts + 1) << "two at once start one child";
}

TEST_F(McpRequests, SignInStartsTheServersPluginAndWaitsOnlyWhenAsked) {
  EXPECT_EQ(call("mcp.sign_in", R"({"name":"off"})"), "error: off is turned off.");
  // bad is turned off as well, so checking that first would hide the problem the user has to
  // solve.
  EXPECT_NE(call("mcp.sign_in", R"({"name":"bad"})"), "error: bad is turned off.") << "its problem comes first";
  EXPECT_TRUE(sign_ins->started().empty());

  const std::string id = live.server_id("files");
  // The text "yes" is not a boolean, so the request does not wait: it returns the start's message
  // while the sign-in is still open. Nothing ends this sign-in, so a waiting request would sit
  // here until its time limit.
  EXPECT_EQ(call("mcp.sign_in", R"({"name":"files","wait":"yes"})"), R"({"message":"Opened the page."})");
  EXPECT_EQ(sign_ins->started(), std::vector<std::string>{id + " mcp"});

  struct Case {
    std::string how;  // "success", "closed" or the failure text
    std::string outcome;
  };
  // When awaited, success answers the server's details, a failure text is passed on as the error,
  // and a closed channel gets a general message that names the server.
  for (const Case& c : {Case{"success", R"({"path":)"}, Case{"The code expired.", "error: The code expired."},
                        Case{"closed", "error: The files sign-in did not finish."}}) {
    // Earlier sign-ins are already in the list, so the new one shows as growth. Calling end()
    // before it has started would act on the previous sender and leave this request waiting.
    const std::size_t before = sign_ins->started().size();
    auto waited = spawn(live.runtime().executor(),
                        testing::optional_outcome(handle_mcp_request(
                            live.shared_app(), "mcp.sign_in", *json::parse(R"({"name":"files","wait":true})"), sign_ins)));
    ASSERT_TRUE(LiveMcpApp::eventually([&] { return sign_ins->started().size() > before; }));
    sign_ins->end(c.how);
    auto outcome = *live.runtime().block_on(waited.join());
    const std::string text = outcome.ok() ? json::write_compact(*outcome) : "error: " + outcome.error().message();
    EXPECT_EQ(text.substr(0, c.outcome.size()), c.outcome) << c.how;
  }

  sign_ins->refuse("Signing in on this Runner is not available in this build yet.");
  EXPECT_EQ(call("mcp.sign_in", R"({"name":"files","wait":true})"),
            "error: Signing in on this Runner is not available in this build yet.");
}

TEST_F(McpRequests, AWaitedSignInGivesUpAfter330Seconds) {
  testing::TestLoop loop;
  // The fake keeps its sender and the test ends nothing, so only the request's own time limit can
  // finish it. The text is the same as for a closed sign-in.
  auto outcome = loop.run(
      handle_mcp_request(live.shared_app(), "mcp.sign_in", *json::parse(R"({"name":"files","wait":true})"), sign_ins));
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().message(), "The files sign-in did not finish.");
}

TEST_F(McpRequests, UninstallingAServersPluginRemovesItFromMcpJson) {
  const std::string id = live.server_id("files");
  // Goes through the plugin handler instead of the mcp one. The entry has to go with the plugin,
  // because loading a file that still had it would give the server a record again.
  auto outcome = live.runtime().block_on(
      installed::handle_plugin_request(live.shared_app(), "plugins.uninstall", *json::parse(R"({"plugin_id":")" + id + R"("})"), std::nullopt));
  ASSERT_TRUE(outcome.ok()) << outcome.error().message();
  EXPECT_EQ(call("mcp.get", R"({"name":"files"})"), "error: No server named files in mcp.json.");
  std::ifstream in(live.f.home() / "mcp.json");
  const std::string text(std::istreambuf_iterator<char>(in), {});
  EXPECT_EQ(text.find("\"files\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"broken\""), std::string::npos) << text;
}

TEST_F(McpRequests, TheRunnerIdPicksWhereItRuns) {
  testing::FakeRunnerRequests runners;
  const std::string own = live.f.device_id();
  // No id, an empty id and this Runner's own id all mean here, so nothing may reach the fake.
  for (const std::optional<std::string>& here : {std::optional<std::string>(), std::optional<std::string>(""),
                                                 std::optional<std::string>(own)}) {
    auto outcome = live.runtime().block_on(
        route_mcp_request(live.shared_app(), runners, here, "mcp.list", *json::parse(R"({})"), sign_ins));
    EXPECT_TRUE(outcome.ok() && outcome->find("servers")) << here.value_or("(none)");
  }
  EXPECT_TRUE(runners.sent.empty());

  // Makes each forwarded request fail, which shows that another Runner's error comes back with its
  // text unchanged.
  runners.answer = fail("Rig did not answer in time.");
  struct Case {
    std::string method;
    std::chrono::seconds limit;
  };
  // The limit depends on the method: a reconnect gets 150 seconds, a plain read 20. The body sent
  // is the params as given, with runner_id still in it.
  for (const Case& c : {Case{"mcp.reconnect", std::chrono::seconds(150)}, Case{"mcp.get", std::chrono::seconds(20)}}) {
    const std::string params = R"({"name":"x","runner_id":"rig"})";
    auto outcome = live.runtime().block_on(
        route_mcp_request(live.shared_app(), runners, "rig", c.method, *json::parse(params), sign_ins));
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().message(), "Rig did not answer in time.");
    ASSERT_FALSE(runners.sent.empty());
    EXPECT_EQ(runners.sent.back().verb, c.method);
    EXPECT_EQ(runners.sent.back().body, params);
    EXPECT_EQ(runners.sent.back().limit, c.limit);
  }
}

TEST_F(McpRequests, TheLocalMethodsAreElevenExactNames) {
  auto runners = std::make_shared<testing::FakeRunnerRequests>();
  const local_api::MethodRegistry methods(plugin_api::mcp_methods(runners, sign_ins));
  const auto dispatch = [&](const std::string& method, const std::string& params) {
    local_api::MethodCall call{live.shared_app(), *json::parse(params), method};
    auto outcome = live.runtime().block_on(local_api::dispatch_api_request(methods, std::move(call)));
    return outcome.ok() ? json::write_compact(*outcome) : "error: " + outcome.error().message();
  };
  // The runner_id names another Runner, so these calls would be forwarded if the method's name
  // were not checked first. Names match by exact letter case.
  EXPECT_EQ(dispatch("mcp.list2", R"({"runner_id":"rig"})"), "error: unknown method mcp.list2");
  EXPECT_EQ(dispatch("MCP.list", R"({"runner_id":"rig"})"), "error: unknown method MCP.list");
  EXPECT_TRUE(runners->sent.empty()) << "never forwarded";
  (void)dispatch("mcp.list", R"({"runner_id":"rig"})");
  EXPECT_EQ(runners->sent.size(), 1u);

  struct Case {
    std::string params, outcome;
  };
  // A missing text and one that holds only a comment are both treated as empty. The third is a
  // bare member with a trailing comma and no outer braces, as if copied from the middle of a file,
  // and it is still read.
  for (const Case& c : {Case{R"({})", "error: Paste a server's JSON."},
                        Case{R"({"text":"// only a comment"})", "error: Paste a server's JSON."},
                        Case{R"({"text":"\"files\": {\"command\": \"npx\"},"})", R"({"servers":[{)"}}) {
    const std::string outcome = dispatch("mcp.parse", c.params);
    EXPECT_EQ(outcome.substr(0, c.outcome.size()), c.outcome) << c.params << " → " << outcome;
  }
  EXPECT_EQ(runners->sent.size(), 1u) << "mcp.parse runs here";
}

}  // namespace
}  // namespace zelto::mcp_json
