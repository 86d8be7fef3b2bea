// The client against MCP servers built by the protocol's own authors, from
// the dependency cache (tools/setup.sh fills it), run by node over stdio.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/src/base/async/runtime.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/mcp_node_servers.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::shared_runtime;

// Connects the MCP client to node servers over stdio and over HTTP, then calls their tools and
// reads their resources. Each test starts with require_cache, and node_server builds the target
// for the stdio ones. Calls run through block_on on the shared runtime, so one has ended before
// the next begins. The last test turns the check round: a scripted server records what the client
// writes, and that record is held against the SDK's schemas.
std::filesystem::path node_modules() { return testing::mcp_node_modules(); }

void require_cache() { testing::require_mcp_node_cache(); }

ConnectTarget node_server(std::vector<std::string> args) {
  plugins::StdioServer spec;
  spec.command = "node";
  spec.args = std::move(args);
  // The .cjs fixture lies in the source tree, where node's search through parent folders need not
  // meet the cache. NODE_PATH gives its require calls that folder.
  spec.env = {{"NODE_PATH", node_modules().string()}};
  return ConnectTarget{"reference", "Reference", "main", spec, {}};
}

TEST(ReferenceServers, EverythingServerConnectsAndAnswers) {
  require_cache();
  testing::AppFixture f;
  // Installed before the connect, since the line it looks for is logged while connecting.
  testing::LogCapture capture("zelto::plugins::mcp=info");
  auto connected = shared_runtime().block_on(connect_mcp_server(
      f.shared_app(), node_server({(node_modules() / "@modelcontextprotocol/server-everything/dist/index.js").string(),
                                   "stdio"})));
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  // The first star opens the result and the second the pointer in it. The reference borrows from
  // `connected`, which has to stay in scope.
  const ServerConnection& connection = **connected;
  EXPECT_GT(connection_tools(connection).size(), 0u);
  EXPECT_TRUE(connection.has_resources);
  bool logged = false;
  // Both texts must stand in the same line; found in two separate lines they would not count.
  for (const std::string& line : capture.lines())
    logged |= line.find("connected an MCP server") != std::string::npos && line.find("resources=true") != std::string::npos;
  EXPECT_TRUE(logged);

  McpClient& client = *connection.client;
  auto echoed = shared_runtime().block_on(client.call_tool("echo", json::Value(json::Object{{"message", json::Value("hi")}})));
  ASSERT_TRUE(echoed.ok()) << echoed.error().text();
  EXPECT_EQ(testing::first_text(*echoed), "Echo: hi");
  // Turns on log notifications in the middle of the session. The calls after it on the same client
  // show that such messages do not disturb the matching of answers to requests.
  auto logging = shared_runtime().block_on(client.call_tool("toggle-simulated-logging", json::Value(json::Object{})));
  EXPECT_TRUE(logging.ok()) << "its log notifications change nothing";

  auto resources = shared_runtime().block_on(client.list_resources());
  ASSERT_TRUE(resources.ok()) << resources.error().text();
  const json::Value* listed = resources->find("resources");
  // Guards the front() below, which is undefined on an empty array.
  ASSERT_TRUE(listed && listed->is_array() && !listed->as_array().empty());
  // Taken from the server's own listing, so the read names a resource the server offers.
  const json::Value* uri = listed->as_array().front().find("uri");
  ASSERT_TRUE(uri && uri->is_string());
  auto read = shared_runtime().block_on(client.read_resource(uri->as_string()));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_NE(read->find("contents"), nullptr);
  auto templates = shared_runtime().block_on(client.list_resource_templates());
  ASSERT_TRUE(templates.ok()) << templates.error().text();
  EXPECT_NE(templates->find("resourceTemplates"), nullptr);

  auto unknown = shared_runtime().block_on(client.call_tool("no-such-tool", json::Value(json::Object{})));
  // A server may answer an unknown tool with a protocol error or with a result marked isError.
  // Either is accepted, but the client has to survive it.
  EXPECT_TRUE(!unknown.ok() || unknown->find("isError") != nullptr);
  EXPECT_TRUE(client.is_running());
}

TEST(ReferenceServers, SdkServerWithoutToolsResourcesOrInstructions) {
  require_cache();
  testing::AppFixture f;
  auto connected = shared_runtime().block_on(connect_mcp_server(
      f.shared_app(), node_server({testing::source_path("runner/tests/plugins/mcp/outside/sdk_fixture_server.cjs").string()})));
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  // An empty tool list is still a successful connect, not an error.
  EXPECT_EQ(connection_tools(**connected).size(), 0u);
  EXPECT_FALSE((*connected)->has_resources);
  EXPECT_EQ((*connected)->instructions, std::nullopt);
  // The connect found no tools, yet the call goes through: the client does not hold a name against
  // the list it fetched.
  auto added = shared_runtime().block_on((*connected)->client->call_tool("add_tool", json::Value(json::Object{})));
  ASSERT_TRUE(added.ok()) << added.error().text();
  // Asks the server again. The list grew from 0 to 1 after the connect, so the connection's own
  // list would not do here.
  auto tools = shared_runtime().block_on(list_server_tools(*(*connected)->client));
  ASSERT_TRUE(tools.ok());
  EXPECT_EQ(tools->size(), 1u);
}

TEST(ReferenceServers, EverythingServerOverStreamableHttp) {
  require_cache();
  // Declared before the app fixture, so it is destroyed after it and the server outlives the app's
  // connections. env looks node up on the PATH.
  testing::LocalServerProcess server("/usr/bin/env",
                                     {"node", testing::source_path("runner/tests/plugins/mcp/outside/everything_http_server.cjs").string()},
                                     {{"NODE_PATH", node_modules().string()}});
  // Stops here on port 0, before a URL is built from it.
  ASSERT_NE(server.port(), 0);
  testing::AppFixture f;
  ConnectTarget target{"reference", "Reference", "main", plugins::HttpServer{server.url("/mcp"), {}, std::nullopt, std::nullopt}, {}};
  auto connected = shared_runtime().block_on(connect_mcp_server(f.shared_app(), target));
  ASSERT_TRUE(connected.ok()) << connected.error().message();
  EXPECT_GT(connection_tools(**connected).size(), 0u);
  McpClient& client = *(*connected)->client;
  auto echoed = shared_runtime().block_on(client.call_tool("echo", json::Value(json::Object{{"message", json::Value("hi")}})));
  ASSERT_TRUE(echoed.ok()) << echoed.error().text();
  EXPECT_EQ(testing::first_text(*echoed), "Echo: hi");
  auto resources = shared_runtime().block_on(client.list_resources());
  EXPECT_TRUE(resources.ok()) << resources.error().text();
}

}  // namespace
}  // namespace zelto::mcp

namespace zelto::mcp {
namespace {

TEST(ReferenceServers, EveryMessageTheClientWritesMatchesTheSdkSchemas) {
  require_cache();
  // Declared before the client, so the folder with the record is removed only after the client is
  // gone.
  testing::TempFolder folder;
  const std::filesystem::path record = folder.path() / "session.jsonl";
  auto connected = shared_runtime().block_on(
      testing::connect_scripted_server("ask-client", {}, {{"MCP_RECORD", record.string()}}));
  ASSERT_TRUE(connected.ok()) << connected.error().text();
  McpClient& client = **connected;
  // Results are ignored on purpose: some calls are meant to fail, and only the messages written
  // count. The client comes in as a parameter, so the coroutine frame holds the pointer and does
  // not lean on the lambda object.
  shared_runtime().block_on([](McpClient* client) -> Task<void> {
    const json::Value none;
    const json::Value arguments(json::Object{{"a", json::Value("b")}});
    const RequestLimit short_limit{std::chrono::milliseconds(50)};
    const std::string stopped = "Stopped";
    // Named locals live in the coroutine frame, so they stay valid across each co_await.
    const std::string seen = "seen", echo = "echo", stall = "stall", cursor = "c1", next = "next", uri = "file:///x";
    co_await client->call_tool(seen, none);  // waits for our answers to its ping and sampling requests
    co_await client->list_tools();
    co_await client->list_tools(cursor);
    co_await client->call_tool(echo, arguments);
    // The 50 ms limit ends a call that would otherwise hold up the session, and the requests after
    // it go out on the same client.
    co_await client->call_tool(stall, none, short_limit);
    co_await client->list_resources(next);
    co_await client->list_resource_templates();
    co_await client->read_resource(uri);
    const std::int64_t id = 12345;  // no such request: the notice alone goes out
    co_await client->cancel_request(id, stopped);
    co_await client->call_tool(echo, none);  // the server has read everything before it
  }(&client));
  // Read only after the last echo was answered, so the record holds the whole session. Any text
  // that does not begin with "ok " is printed as the failure.
  const std::string out = testing::check_with_sdk_schemas(record);
  EXPECT_TRUE(out.starts_with("ok ")) << out;
}

}  // namespace
}  // namespace zelto::mcp
