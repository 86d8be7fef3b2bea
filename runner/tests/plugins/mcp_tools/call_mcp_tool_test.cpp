// Calling MCP tools against real servers on this computer: the SDK tool
// fixture and the protocol's reference server over stdio, and the scripted
// HTTP server. What goes out (checked with the SDK's own schemas too), how
// results, errors, time-outs, stops, a failed rendering and a server's exit
// read, what the resource tools send and give, the sign-in a call saves
// back and the scopes a refusal remembers.
#include "runner/src/plugins/mcp_tools/call_mcp_tool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <fstream>
#include <functional>
#include <future>
#include <new>
#include <stdexcept>
#include <thread>

#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/manual_clock.hpp"
#include "base/tests/support/test_paths.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/installed/plugin_store.hpp"
#include "runner/src/plugins/mcp/connect_plugin_server.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"
#include "runner/src/plugins/mcp/oauth_client.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"
#include "runner/src/plugins/mcp_tools/resource_tools.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/plugins/mcp_tools/mcp_test_samples.hpp"
#include "runner/tests/plugins/mcp_tools/tool_calls.hpp"
#include "runner/tests/support/live_mcp_app.hpp"
#include "runner/tests/support/local_server_process.hpp"
#include "runner/tests/support/mcp_node_servers.hpp"
#include "runner/tests/support/plugin_samples.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::LiveMcpApp;
using testing::part_texts;

using testing::error_text;
using testing::ToolCalls;

void require_cache() { testing::require_mcp_node_cache(); }

json::Value parse(std::string_view text) { return testing::parse_json(text); }

// The calls run one after another, so the fixture's records can be checked by index: sent[0] is
// the object, sent[1] to sent[3] are the array, the string and the null. An argument value that
// isn't an object is not an error. The request then goes out with the name alone, without an
// `arguments` key.
TEST(CallMcpTool, SendsTheListedNameAndOnlyObjectArguments) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture();
  auto tool = calls.tool("echo_params");
  for (std::string_view arguments : {R"({"q":"x","n":[1]})", R"([1,2])", R"("text")", R"(null)"}) {
    auto output = calls.call(*tool, parse(arguments));
    ASSERT_TRUE(output.ok()) << error_text(output);
    EXPECT_FALSE(output->is_error);
  }
  const std::vector<json::Value> sent = calls.records_of("tools/call");
  ASSERT_EQ(sent.size(), 4U);
  // Keys are expected in sorted order (n before q, arguments before name) although the input put q
  // first, so the expected texts in this test follow the writer's order and not the order of the
  // input.
  EXPECT_EQ(json::write_compact(*sent[0].find("params")), R"({"arguments":{"n":[1],"q":"x"},"name":"echo_params"})");
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(json::write_compact(*sent[i].find("params")), R"({"name":"echo_params"})");

  // Several calls on one connection at once each get their own answer.
  auto executor = calls.live.runtime().executor();
  // All eight calls are spawned before the first join, so they can overlap on the one connection.
  // Each carries its own number, and answer i must hold i: an answer handed to the wrong waiter
  // shows as a wrong number.
  std::vector<JoinHandle<std::optional<agent::ToolOutput>>> running;
  for (int i = 0; i < 8; ++i) {
    json::Value arguments(json::Object{{"i", json::Value(i)}});
    running.push_back(spawn(executor, testing::optional_outcome(call_mcp_tool(*tool, std::move(arguments), {}))));
  }
  for (int i = 0; i < 8; ++i) {
    auto output = *calls.live.runtime().block_on(running[static_cast<std::size_t>(i)].join());
    ASSERT_TRUE(output.ok()) << error_text(output);
    // This text was written by the server, so `name` comes before `arguments` here, unlike in the
    // texts that write_compact gives.
    EXPECT_EQ(part_texts(output->content),
              std::vector<std::string>{R"({"name":"echo_params","arguments":{"i":)" + std::to_string(i) + "}}"});
  }
}

// A tool that reports an error still gives an ok() outcome, with is_error set. Only a call that
// brings no usable result at all is a failed outcome, which the other tests read through
// error_text.
TEST(CallMcpTool, ResultsFlagsAndDetails) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture();
  auto blank = calls.call(*calls.tool("error_blank"), json::Value(json::Object{}));
  ASSERT_TRUE(blank.ok()) << error_text(blank);
  EXPECT_TRUE(blank->is_error);
  // An error without text of its own gets a sentence made of the plugin's display name and the
  // tool's name. The details below carry the plugin's id instead, "acme" and not "Acme".
  EXPECT_EQ(part_texts(blank->content), std::vector<std::string>{"Acme error_blank reported an error"});

  auto texted = calls.call(*calls.tool("error_text"), json::Value(json::Object{}));
  ASSERT_TRUE(texted.ok()) << error_text(texted);
  EXPECT_TRUE(texted->is_error);
  EXPECT_EQ(part_texts(texted->content), std::vector<std::string>{"no such issue"});
  // The details are the server's result with `plugin_id` and `tool` added. `isError` is there
  // because this result was an error; the two successful results below have no such key in theirs.
  EXPECT_EQ(json::write_compact(texted->details.get()),
            R"({"content":[{"text":"no such issue","type":"text"}],"isError":true,"plugin_id":"acme","tool":"error_text"})");

  auto meta = calls.call(*calls.tool("with_meta"), json::Value(json::Object{}));
  ASSERT_TRUE(meta.ok()) << error_text(meta);
  EXPECT_FALSE(meta->is_error);
  EXPECT_EQ(part_texts(meta->content), std::vector<std::string>{"seven"});
  EXPECT_EQ(json::write_compact(meta->details.get()),
            R"({"content":[{"text":"seven","type":"text"}],"plugin_id":"acme","structuredContent":{"n":7},"tool":"with_meta"})");
  ASSERT_TRUE(meta->structured.has_value());
  // `structured` is the whole details value with the plugin and tool names, not just the server's
  // structuredContent of {"n":7}.
  EXPECT_EQ(meta->structured->get(), meta->details.get());

  // Only structuredContent: a result whose content is none.
  auto structured = calls.call(*calls.tool("structured_only"), json::Value());
  ASSERT_TRUE(structured.ok()) << error_text(structured);
  EXPECT_FALSE(structured->is_error);
  // With no content to show, the structured value itself becomes the text, indented by two spaces.
  // The details still have a `content` key, as an empty array.
  EXPECT_EQ(part_texts(structured->content), std::vector<std::string>{"{\n  \"n\": 1\n}"});
  EXPECT_EQ(json::write_compact(structured->details.get()),
            R"({"content":[],"plugin_id":"acme","structuredContent":{"n":1},"tool":"structured_only"})");
}

// The before_rendering hook throws after the server has answered, as a rendering step that fails
// would. What is thrown must come back as the call's error text and must not escape from the call
// or break the connection.
TEST(CallMcpTool, AFailedRenderingFailsTheCallWithItsText) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture();
  // The four cases cover what can be thrown: an exception with a message, std::bad_alloc with its
  // what() text, and a plain int, which has no text and so gets a fixed sentence. The last case
  // shows that a resource tool takes the same path, under the name read_mcp_resource.
  struct Case {
    std::shared_ptr<const McpTool> tool;
    std::string arguments;
    std::function<void()> failure;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {calls.tool("echo_params"), "{}", [] { throw std::runtime_error("no memory left for the image"); },
       "echo_params failed: no memory left for the image"},
      {calls.tool("error_text"), "{}", [] { throw std::bad_alloc(); }, "error_text failed: std::bad_alloc"},
      {calls.tool("echo_params"), "{}", [] { throw 7; }, "echo_params failed: the rendering stopped"},
      {calls.resource_tool(McpToolKind::read_resource), R"({"uri":"file:///a"})",
       [] { throw std::runtime_error("no memory left"); }, "read_mcp_resource failed: no memory left"},
  };
  for (const Case& c : cases) {
    // The hook goes into a copy of the tool's fields and a new McpTool is made from it, so the
    // tool from the fixture stays without a hook. Both use the same App and server, which is why
    // the call after the loop can show that the connection still works.
    McpToolFields fields = c.tool->fields();
    fields.before_rendering = c.failure;
    const McpTool failing(std::move(fields));
    EXPECT_EQ(error_text(calls.call(failing, parse(c.arguments))), c.expected);
  }
  // The connection serves the next call as before.
  auto after = calls.call(*calls.tool("echo_params"), json::Value());
  ASSERT_TRUE(after.ok()) << error_text(after);
  EXPECT_EQ(part_texts(after->content), std::vector<std::string>{R"({"name":"echo_params"})"});
}

// The JSON-RPC messages of the client's bytes that have this method.
std::vector<json::Value> wire_messages(const std::filesystem::path& wire, std::string_view method) {
  // The file has one JSON message per line, and the result keeps the order of the lines, which the
  // callers rely on when they index into it. Answers have no `method` and are passed over by the
  // null check.
  std::vector<json::Value> found;
  std::ifstream in(wire);
  for (std::string line; std::getline(in, line);) {
    json::Value message = parse(line);
    const json::Value* name = message.find("method");
    // `name` points into `message`, so the comparison has to be finished before the message is
    // moved into the result.
    if (name != nullptr && name->is_string() && name->as_string() == method) found.push_back(std::move(message));
  }
  return found;
}

// The order of the calls matters, as the counts and indexes below are taken from it: four echoes,
// a stopped slow call, a slow call that times out, three listings, one template listing, one read
// and a last echo.
TEST(CallMcpTool, WhatCallsSendMatchesTheSdkSchemas) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture(1);
  auto echo = calls.tool("echo_params");
  for (std::string_view arguments : {R"({"q":"x"})", R"([1])", R"("text")", "null"}) {
    ASSERT_TRUE(calls.call(*echo, parse(arguments)).ok()) << arguments;
  }
  // A stop, then a time-out: each tells the server.
  auto slow = calls.tool("slow");
  CancellationToken stop;
  auto running = spawn(calls.live.runtime().executor(), testing::optional_outcome(call_mcp_tool(*slow, json::Value(), stop)));
  // Four echoes and the slow call make five. Waiting for the fifth record means that the stop
  // comes while the server has the request, so there is something to cancel on its side.
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return calls.records_of("tools/call").size() == 5; }));
  stop.cancel();
  EXPECT_EQ(error_text(*calls.live.runtime().block_on(running.join())), "Stopped");
  EXPECT_EQ(error_text(calls.call(*slow, json::Value())), "slow took too long");
  // A call can return before the server has recorded its cancellation, so both are waited for
  // before anything else is sent.
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return calls.records_of("cancelled").size() == 2; }));
  auto list = calls.resource_tool(McpToolKind::list_resources);
  // One listing without a cursor, one with an empty cursor and one with a real one: all three
  // forms have to pass the SDK's schema.
  for (std::string_view arguments : {"{}", R"({"cursor":""})", R"({"cursor":"page-2"})"}) {
    ASSERT_TRUE(calls.call(*list, parse(arguments)).ok()) << arguments;
  }
  ASSERT_TRUE(calls.call(*calls.resource_tool(McpToolKind::list_resource_templates), json::Value()).ok());
  ASSERT_TRUE(calls.call(*calls.resource_tool(McpToolKind::read_resource), parse(R"({"uri":" x "})")).ok());
  // This is the seventh tools/call, after four echoes and two slow ones. Its answer works as a
  // barrier: once it is here, the lines sent before it have gone out and the wire file can be
  // checked.
  ASSERT_TRUE(calls.call(*echo, json::Value()).ok()) << "the server has read everything before it";

  // The checker answers with a text: it starts with "ok " if the lines passed, and with "message "
  // if one was refused, as the spoiled copy below shows.
  const std::string out = testing::check_with_sdk_schemas(calls.wire_file());
  EXPECT_TRUE(out.starts_with("ok ")) << out;
  // Every request of the calls above was among the checked lines.
  EXPECT_EQ(wire_messages(calls.wire_file(), "tools/call").size(), 7U);
  // The counts guard against a check that passes because lines are missing from the file: three
  // listings, one template listing and one read were sent above.
  EXPECT_EQ(wire_messages(calls.wire_file(), "resources/list").size(), 3U);
  EXPECT_EQ(wire_messages(calls.wire_file(), "resources/templates/list").size(), 1U);
  EXPECT_EQ(wire_messages(calls.wire_file(), "resources/read").size(), 1U);

  // The cancellations name the request they stop and say why, nothing else.
  std::vector<json::Value> slow_calls;
  // The wire file also has the echoes under tools/call, so the slow calls are picked by name. They
  // keep their order: slow_calls[0] is the stopped one, slow_calls[1] the one that timed out.
  for (json::Value& message : wire_messages(calls.wire_file(), "tools/call")) {
    if (message.find("params")->find("name")->as_string() == "slow") slow_calls.push_back(std::move(message));
  }
  const std::vector<json::Value> cancelled = wire_messages(calls.wire_file(), "notifications/cancelled");
  ASSERT_EQ(slow_calls.size(), 2U);
  ASSERT_EQ(cancelled.size(), 2U);
  const std::string_view reasons[] = {"Stopped", "Timed out"};
  for (std::size_t i = 0; i < 2; ++i) {
    // The whole params object is compared, so an extra key would fail the test. The id is taken
    // from the request as it was sent, so an id written as text instead of a number, or the other
    // way round, would fail too.
    EXPECT_EQ(json::write_compact(*cancelled[i].find("params")),
              json::write_compact(json::Value(json::Object{{"reason", json::Value(reasons[i])},
                                                           {"requestId", *slow_calls[i].find("id")}})));
  }

  // The check is not blind: a request the SDK would refuse fails it.
  const std::filesystem::path spoiled = calls.live.f.home() / "spoiled.jsonl";
  std::filesystem::copy_file(calls.wire_file(), spoiled);
  // The name is the number 5 where the schema wants text. The stream is a temporary, closed at the
  // end of this statement, so the line is in the file before the checker reads it. The copy leaves
  // the real wire file as it was.
  std::ofstream(spoiled, std::ios::app) << R"({"jsonrpc":"2.0","id":99,"method":"tools/call","params":{"name":5}})" << "\n";
  EXPECT_TRUE(testing::check_with_sdk_schemas(spoiled).starts_with("message ")) << testing::check_with_sdk_schemas(spoiled);
}

// The steps go from mild to final, since the later ones take away what the earlier ones need: the
// `exit` call ends the server, and after it the plugin itself is removed.
TEST(CallMcpTool, FailureTexts) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture(1);
  EXPECT_EQ(error_text(calls.call(*calls.tool("not_result"), json::Value())),
            "not_result answered with something other than a result");
  // The text after the prefix isn't pinned down; the test prints it if the prefix is wrong.
  const std::string refused = error_text(calls.call(*calls.tool("refuse"), json::Value()));
  EXPECT_TRUE(refused.starts_with("refuse failed: ")) << refused;

  auto slow = calls.tool("slow");
  // The token given here is never cancelled, so only the time limit can end this call.
  auto running = spawn(calls.live.runtime().executor(), testing::optional_outcome(call_mcp_tool(*slow, json::Value(), {})));
  EXPECT_EQ(error_text(*calls.live.runtime().block_on(running.join())), "slow took too long");
  // The error can reach the caller before the server has recorded the notification, so the record
  // is waited for and not read at once.
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return !calls.records_of("cancelled").empty(); }));
  EXPECT_EQ(calls.records_of("cancelled").front().find("reason")->as_string(), "Timed out");

  // This message names the plugin, "Acme", and not the tool, because the server process is what
  // ended.
  const std::string stopped = error_text(calls.call(*calls.tool("exit"), json::Value()));
  EXPECT_TRUE(stopped.starts_with("Acme stopped running: ")) << stopped;

  // The plugin leaves the list first and its connections are invalidated second, so the next call
  // cannot be answered over an earlier connection and has to find the plugin in the state. The
  // tool object was made from an installed plugin, but that does not keep it callable.
  installed::with_plugin_lock(calls.live.app(), [](installed::PluginState& state) { state.installed.clear(); });
  plugin_host::mcp_host(calls.live.app()).invalidate_plugin_connections("acme");
  EXPECT_EQ(error_text(calls.call(*calls.tool("echo_params"), json::Value())), mcp::not_installed_text("acme"));
}

// The server asks for an OAuth sign-in and the state has none saved. The call must fail before it
// touches the network, which the empty request list shows, and the plugin's status must read
// needs_auth.
TEST(CallMcpTool, AServerThatNeedsASignInFailsWithItsOwnText) {
  LiveMcpApp live;
  testing::ScriptedHttpServer server(live.f.home(), json::Value(json::Object{}));
  ASSERT_NE(server.port(), 0);
  plugins::Installed plugin =
      testing::installed_plugin("remote", {{"main", testing::http_server(server.url("/mcp"), testing::oauth_sign_in())}});
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) { state.installed.push_back(plugin); });
  // The tool is built straight from a listed entry, without connecting to list tools. A listing
  // would itself send requests and spoil the check that the server saw none.
  auto tool = make_server_tool(live.shared_app(), plugin, "main", parse(R"({"name":"t"})"), "remote__t");
  auto output = live.runtime().block_on(call_mcp_tool(*tool, json::Value(), {}));
  EXPECT_EQ(error_text(output), "Sign in to " + plugin.manifest.name + " first.");
  // No sign-in started: nothing asked the server or its metadata.
  EXPECT_TRUE(server.requests().empty());
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    EXPECT_EQ(installed::installed_plugin_status(state, "remote")->state, "needs_auth");
  });
}

// Unlike a stop while connecting, a stop here comes after the request has gone out, so the server
// has to hear of it through a cancellation with the reason "Stopped".
TEST(CallMcpTool, AStopWhileWaitingTellsTheServerFirst) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture();
  auto tool = calls.tool("slow");
  CancellationToken stop;
  auto running = spawn(calls.live.runtime().executor(), testing::optional_outcome(call_mcp_tool(*tool, json::Value(), stop)));
  // Without this wait the stop could come before the request was sent, and the server would have
  // no call to be told about.
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return !calls.records_of("tools/call").empty(); }));
  stop.cancel();
  auto output = *calls.live.runtime().block_on(running.join());
  EXPECT_EQ(error_text(output), "Stopped");
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return !calls.records_of("cancelled").empty(); }));
  EXPECT_EQ(calls.records_of("cancelled").front().find("reason")->as_string(), "Stopped");
}

// The held server keeps the connection from being finished, so the stop falls in the connecting
// phase. That phase sets a status override, which has to be taken away again, or the plugin would
// go on showing as connecting with nobody at work on it.
TEST(CallMcpTool, AStopWhileConnectingLeavesNoConnectingStatus) {
  LiveMcpApp live;
  live.write_mcp_json(R"({"mcpServers":{"files":)" + live.held_entry() + "}}");
  const std::string id = live.server_id("files");
  // The lambda returns a copy of the entry, so `plugin` can be used after the lock is released,
  // whatever then happens to the list.
  plugins::Installed plugin = installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    return *installed::find_installed_plugin(state.installed, id);
  });
  auto tool = make_server_tool(live.shared_app(), plugin, "mcp", parse(R"({"name":"echo"})"), "files__echo");
  CancellationToken stop;
  auto running = spawn(live.runtime().executor(), testing::optional_outcome(call_mcp_tool(*tool, json::Value(), stop)));
  // The override is the sign that the connection attempt has begun. A stop given earlier would not
  // test the clean-up.
  ASSERT_TRUE(LiveMcpApp::eventually([&] {
    auto status = live.status_override(id);
    return status && status->state == mcp::connecting_state;
  }));
  stop.cancel();
  EXPECT_EQ(error_text(*live.runtime().block_on(running.join())), "Stopped");
  // The call may return "Stopped" before the clean-up has run, so the override's removal is polled
  // for.
  EXPECT_TRUE(LiveMcpApp::eventually([&] { return !live.status_override(id).has_value(); }));
}

TEST(CallMcpTool, ResourceToolsSendOnePageAndTrimIt) {
  require_cache();
  ToolCalls calls = ToolCalls::fixture();
  auto list = calls.resource_tool(McpToolKind::list_resources);
  // Only a cursor that is text is sent on. A number, a null and a missing cursor all count as no
  // cursor, while the empty text is a cursor and goes to the server as it is.
  for (std::string_view arguments : {R"({"cursor":5})", R"({"cursor":null})", R"({})", R"({"cursor":""})"}) {
    auto output = calls.call(*list, parse(arguments));
    ASSERT_TRUE(output.ok()) << error_text(output);
    EXPECT_FALSE(output->is_error);
  }
  const std::vector<json::Value> sent = calls.records_of("resources/list");
  ASSERT_EQ(sent.size(), 4U) << "one request per call";
  // The fixture's record shows null params for the three calls that had no cursor to send.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(json::write_compact(*sent[i].find("params")), "null") << i;
  EXPECT_EQ(json::write_compact(*sent[3].find("params")), R"({"cursor":""})");

  // The answer has a nextCursor, but the tool doesn't follow it: the count of four above shows one
  // request per call, and the caller asks for the next page with the cursor it reads here.
  auto output = calls.call(*list, json::Value());
  ASSERT_TRUE(output.ok());
  // The page's cursor is kept, and so is a `size` of null. The same text serves twice below:
  // compact for the structured value and indented for the text part, so the two cannot differ in
  // content.
  const std::string listing =
      R"({"nextCursor":"page-2","resources":[{"mimeType":"text/plain","name":"notes","size":null,"uri":"file:///notes.txt"},)"
      R"({"description":"A page","mimeType":"text/html","name":"page","size":12,"title":"Page","uri":"file:///page.html"}]})";
  EXPECT_EQ(json::write_compact(*output->details->find("structuredContent")), listing);
  EXPECT_EQ(part_texts(output->content), std::vector<std::string>{json::write_pretty(parse(listing))});
  EXPECT_EQ(json::write_compact(*output->details->find("plugin_id")), R"("acme")");
  EXPECT_EQ(json::write_compact(*output->details->find("tool")), R"("list_mcp_resources")");
  // A resource listing's details say `isError` false outright, unlike the details of a successful
  // server tool, which leave the key out.
  EXPECT_EQ(json::write_compact(*output->details->find("isError")), "false");
  EXPECT_EQ(output->details->find("content")->as_array().size(), 1U);

  auto templates = calls.call(*calls.resource_tool(McpToolKind::list_resource_templates), json::Value());
  ASSERT_TRUE(templates.ok()) << error_text(templates);
  EXPECT_EQ(json::write_compact(*templates->details->find("structuredContent")),
            R"({"resourceTemplates":[{"mimeType":"text/plain","name":"file","uriTemplate":"file:///{path}"}]})");

  auto read = calls.resource_tool(McpToolKind::read_resource);
  // Blank text, a number and a missing uri give the same error, and it comes from the tool itself:
  // the server's record of reads stays empty.
  for (std::string_view arguments : {R"({"uri":"   "})", R"({"uri":5})", R"({})"}) {
    EXPECT_EQ(error_text(calls.call(*read, parse(arguments))), read_needs_uri_text) << arguments;
  }
  EXPECT_TRUE(calls.records_of("resources/read").empty()) << "nothing is sent";
  // Spaces are looked at only to tell a blank uri. A uri with something in it is sent with its
  // spaces untouched, so " x " reaches the server as " x " and comes back with two spaces after
  // "of".
  auto spaced = calls.call(*read, parse(R"({"uri":" x "})"));
  ASSERT_TRUE(spaced.ok()) << error_text(spaced);
  EXPECT_EQ(part_texts(spaced->content), std::vector<std::string>{"contents of  x "});
  EXPECT_EQ(json::write_compact(*calls.records_of("resources/read").front().find("params")), R"({"uri":" x "})");
  EXPECT_EQ(json::write_compact(*spaced->details->find("structuredContent")),
            R"({"contents":[{"mimeType":"text/plain","text":"contents of  x ","uri":" x "}]})");
}

// The same tools against the reference server, whose listing can run over several pages and which
// has binary resources as well as text.
TEST(CallMcpTool, EverythingServerResourcesEndToEnd) {
  require_cache();
  ToolCalls calls = ToolCalls::everything();
  auto list = calls.resource_tool(McpToolKind::list_resources);
  std::vector<json::Value> entries;
  json::Value arguments(json::Object{});
  // Pages are followed until one has no nextCursor. The bound of 100 ends the loop even if a
  // server kept giving a cursor.
  for (int page = 0; page < 100; ++page) {
    auto output = calls.call(*list, arguments);
    ASSERT_TRUE(output.ok()) << error_text(output);
    const json::Value& listing = *output->details->find("structuredContent");
    for (const json::Value& entry : listing.find("resources")->as_array()) entries.push_back(entry);
    const json::Value* next = listing.find("nextCursor");
    if (next == nullptr) break;
    // `listing` and `next` point into `output`, which ends with this round of the loop, so the
    // cursor is copied into the next arguments here.
    arguments = json::Value(json::Object{{"cursor", *next}});
  }
  ASSERT_GT(entries.size(), 1U);
  auto templates = calls.call(*calls.resource_tool(McpToolKind::list_resource_templates), json::Value());
  ASSERT_TRUE(templates.ok()) << error_text(templates);
  EXPECT_FALSE(templates->details->find("structuredContent")->find("resourceTemplates")->as_array().empty());

  // A listed resource gives text; the server's binary ones come from its
  // blob template, filled in.
  auto read = calls.resource_tool(McpToolKind::read_resource);
  // uris[0] is a listed text resource and uris[1] the filled-in blob template. The asserted size
  // of 2 keeps these indexes valid if the server's templates change.
  std::vector<std::string> uris{entries.front().find("uri")->as_string()};
  for (const json::Value& entry : templates->details->find("structuredContent")->find("resourceTemplates")->as_array()) {
    std::string uri = entry.find("uriTemplate")->as_string();
    const std::size_t hole = uri.find("{resourceId}");
    // "{resourceId}" is 12 characters long, so a uri ending in /blob/{resourceId} becomes one
    // ending in /blob/1. That 1 is the number in "Resource 1" in the bytes read below.
    if (uri.find("/blob/") != std::string::npos && hole != std::string::npos) uris.push_back(uri.replace(hole, 12, "1"));
  }
  ASSERT_EQ(uris.size(), 2U);
  auto text = calls.call(*read, json::Value(json::Object{{"uri", json::Value(uris[0])}}));
  ASSERT_TRUE(text.ok()) << error_text(text);
  const json::Value& text_item = text->details->find("structuredContent")->find("contents")->as_array().front();
  EXPECT_NE(text_item.find("text"), nullptr);
  auto blob = calls.call(*read, json::Value(json::Object{{"uri", json::Value(uris[1])}}));
  ASSERT_TRUE(blob.ok()) << error_text(blob);
  const json::Value& blob_item = blob->details->find("structuredContent")->find("contents")->as_array().front();
  // Binary contents are not put into the answer: the item carries the path of a file they were
  // saved to. That the file starts with readable text shows that the base64 was decoded before
  // saving.
  ASSERT_NE(blob_item.find("path"), nullptr) << json::write_compact(blob_item);
  std::ifstream saved(blob_item.find("path")->as_string(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_TRUE(bytes.starts_with("Resource 1: This is a base64 blob")) << bytes;
  // The text part tells the reader how large the saved file is and where it lies, so the path is
  // not only in the details.
  EXPECT_NE(part_texts(blob->content).front().find(" bytes, saved to "), std::string::npos);
}

// A sign-in state the test sets by hand, standing in for a transport that
// refreshed its tokens.
class FakeSignIn : public mcp::SignInHandle {
 public:
  const AsyncMutex& lock() const override { return lock_; }
  bool has_client_configuration() const override { return true; }
  std::optional<std::string> client_id() const override { return "client-1"; }
  json::Value token_answer() const override { return tokens; }
  // The test changes this between calls. calls.call returns only when its call is over, so each
  // call sees one set of tokens from start to end.
  json::Value tokens;

 private:
  AsyncMutex lock_;
};

// The raw bytes are compared, not the parsed tokens, so a rewrite that changed only another field,
// such as signed_in_at, would be noticed. A file that can't be opened reads as empty text.
std::string secrets_bytes(LiveMcpApp& live) {
  std::ifstream in(live.f.home() / "plugins" / "secrets.json", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A sign-in is kept per plugin and server: the key is "oauth:" with the server's name in the
// plugin's listing, here "main". No value means that none is saved.
std::optional<json::Value> saved_sign_in(LiveMcpApp& live) {
  return installed::with_plugin_lock(live.app(), [](installed::PluginState& state) {
    return installed::get_secret(state, "acme", "oauth:main");
  });
}

TEST(CallMcpTool, ARefreshedSignInIsSavedOnceTheTokensChange) {
  require_cache();
  // The capture starts before the fixture, so the search for leaked tokens at the end covers the
  // connecting as well as the calls.
  testing::LogCapture capture;
  ToolCalls calls = ToolCalls::fixture();
  auto connection = calls.connect();
  ASSERT_TRUE(connection);
  auto sign_in = std::make_shared<FakeSignIn>();
  sign_in->tokens = parse(R"({"access_token":"secret-token-1","token_type":"bearer","scope":"","refresh_token":"r1"})");
  // The handle is put on the open connection before the first call. The calls below use this
  // connection, and after each of them the handle's tokens are compared with those last saved.
  connection->sign_in_handle = sign_in;
  auto tool = calls.tool("echo_params");

  ASSERT_TRUE(calls.call(*tool, json::Value()).ok());
  std::optional<json::Value> first = saved_sign_in(calls.live);
  ASSERT_TRUE(first.has_value());
  // The empty scope in the token answer is left out of what is saved; the other fields are kept.
  EXPECT_EQ(json::write_compact(*first->find("tokens")),
            R"({"access_token":"secret-token-1","refresh_token":"r1","token_type":"bearer"})");
  EXPECT_EQ(first->find("client_id")->as_string(), "client-1");
  EXPECT_TRUE(first->find("signed_in_at")->is_float());
  const std::string written = secrets_bytes(calls.live);

  // Same tokens: nothing is written, error answers included.
  ASSERT_TRUE(calls.call(*tool, json::Value()).ok());
  // A refused call goes through the same check for changed tokens as a successful one. With the
  // same tokens it must leave the file alone; with new ones, as below, it must save them.
  EXPECT_FALSE(calls.call(*calls.tool("refuse"), json::Value()).ok());
  EXPECT_EQ(secrets_bytes(calls.live), written);

  sign_in->tokens = parse(R"({"access_token":"secret-token-2","token_type":"bearer"})");
  // The call fails, but its tokens are still saved. If they were not, a refresh that happened
  // during a failing call would be lost, and with it the only tokens the server may still take.
  EXPECT_FALSE(calls.call(*calls.tool("refuse"), json::Value()).ok());
  EXPECT_EQ(saved_sign_in(calls.live)->find("tokens")->find("access_token")->as_string(), "secret-token-2");

  // A save that fails is logged and changes nothing of the result.
  sign_in->tokens = parse(R"({"access_token":"secret-token-3","token_type":"bearer"})");
  // A folder in the secrets file's place makes its replacement fail, for
  // root too.
  const std::filesystem::path secrets = calls.live.f.home() / "plugins" / "secrets.json";
  // The saves above have left a file here, and create_directories cannot make a folder where a
  // file stands, so the file goes first.
  std::filesystem::remove(secrets);
  std::filesystem::create_directories(secrets / "in-the-way");
  auto output = calls.call(*tool, json::Value());
  // The folder is removed before the assertions, so a failed one cannot leave it in the way.
  std::filesystem::remove_all(secrets);
  ASSERT_TRUE(output.ok()) << error_text(output);
  EXPECT_EQ(part_texts(output->content), std::vector<std::string>{R"({"name":"echo_params"})"});
  const std::vector<std::string> lines = capture.lines();
  EXPECT_TRUE(testing::has_line_with(lines, {"WARN saving a refreshed sign-in", "plugin=acme", "server=main"}));
  // The three access tokens share the start "secret-token", so this one search shows that none of
  // them was logged, the failed save included.
  EXPECT_EQ(testing::lines_with(lines, "secret-token"), std::vector<std::string>{});
}

// Two sources can hold the challenge: the text of an error message, read line by line, and a
// transport cause attached to the error. The table covers the text, and the checks after it cover
// both forms of McpError.
TEST(InsufficientScopeChallenge, ReadsTheChallengeLine) {
  struct Case {
    std::string_view lines;
    std::optional<InsufficientScope> found;
  };
  // The line with the refusal is found among others, and the header kept is the part from "Bearer"
  // on, without "403 Forbidden: " or the line end. A scope whose closing quote is missing runs to
  // the end of the line. Without a scope the first field is empty, and a refusal in plain words
  // gives both fields empty, which still differs from no refusal at all. "insufficient-scope" with
  // a hyphen doesn't count.
  const Case cases[] = {
      {"request failed\n403 Forbidden: Bearer error=\"insufficient_scope\", scope=\"a b\"\n",
       InsufficientScope{"a b", R"(Bearer error="insufficient_scope", scope="a b")"}},
      {"403 Forbidden: Bearer error=\"insufficient_scope\", scope=\"a b\"\r\n",
       InsufficientScope{"a b", R"(Bearer error="insufficient_scope", scope="a b")"}},
      {"Bearer realm=\"example\", error=\"insufficient_scope\", scope=\"read write\n",
       InsufficientScope{"read write", "Bearer realm=\"example\", error=\"insufficient_scope\", scope=\"read write"}},
      {"error=insufficient_scope\n", InsufficientScope{"", "error=insufficient_scope"}},
      {"The server says: Insufficient Scope\n", InsufficientScope{"", ""}},
      {"403 Forbidden\n", std::nullopt},
      // RFC 6750 section 3's example: an expired token, not a missing scope.
      {"401 Unauthorized: Bearer realm=\"example\", error=\"invalid_token\", "
       "error_description=\"The access token expired\"\n",
       std::nullopt},
      {"insufficient-scope\n", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(insufficient_scope_challenge(c.lines), c.found) << c.lines;

  mcp::McpError error = mcp::protocol_error("403 Forbidden: Bearer error=\"insufficient_scope\", scope=\"a b\"");
  EXPECT_EQ(insufficient_scope_challenge(error), (InsufficientScope{"a b", R"(Bearer error="insufficient_scope", scope="a b")"}));
  // This message says nothing about scopes, so the result can only come from the cause.
  mcp::McpError caused = mcp::protocol_error("the request failed");
  caused.causes.push_back(mcp::TransportCause{.kind = mcp::TransportCauseKind::insufficient_scope,
                                         .text = "Bearer error=\"insufficient_scope\", scope=\"x\"",
                                         .status = 403,
                                         .challenge = {}});
  EXPECT_EQ(insufficient_scope_challenge(caused)->scope, "x");
}

// The scopes to ask for next time come from three places: "a b" remembered earlier, "b c" from the
// saved tokens and "c d" from the challenge. Together they give "a b c d", with b and c once each.
// Leaving out the old ones would make the next sign-in lose access it already had.
TEST(CheckGrantedScopes, RemembersTheUnionAndForgetsTheSignIn) {
  // The line checked at the end is an INFO line, so the capture has to take that level in.
  testing::LogCapture capture("info");
  LiveMcpApp live;
  plugins::Installed plugin =
      testing::installed_plugin("remote", {{"main", testing::http_server("https://mcp.example.com/mcp", testing::oauth_sign_in())}});
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    state.installed.push_back(plugin);
    installed::set_secret(state, "remote", "scope:main", parse(R"({"scope":"a b"})"));
    installed::set_secret(state, "remote", "oauth:main",
                        parse(R"({"client_id":"c","tokens":{"access_token":"t","scope":"b c"},"signed_in_at":1.5,)"
                              R"("origin":"https://mcp.example.com"})"));
  });
  const std::string challenge = R"(Bearer error="insufficient_scope", scope="c d")";
  mcp::check_granted_scopes(live.app(), "remote", "main", "c d", challenge);
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    EXPECT_EQ(json::write_compact(*installed::get_secret(state, "remote", "scope:main")), R"({"scope":"a b c d"})");
    // The sign-in is dropped, but the scopes and the challenge header stay under keys of their
    // own, so they are still there when the user signs in again.
    EXPECT_FALSE(installed::get_secret(state, "remote", "oauth:main").has_value());
    auto saved = installed::get_secret(state, "remote", "challenge:main");
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->find("header")->as_string(), challenge);
    EXPECT_EQ(installed::installed_plugin_status(state, "remote")->state, "needs_auth");
  });
  // No override is set, so the needs_auth read above follows from the saved state alone.
  EXPECT_EQ(live.status_override("remote"), std::nullopt);
  EXPECT_GT(plugin_host::mcp_host(live.app()).read_plugin_generation("remote"), 0U) << "its connections were dropped";
  EXPECT_TRUE(testing::has_line_with(capture.lines(), {"INFO a server needs more access than its sign-in has",
                                                       "plugin=remote", "server=main", "required=c d"}));
}

TEST(CheckGrantedScopes, AFailingSaveIsLogged) {
  testing::LogCapture capture("warn");
  LiveMcpApp live;
  plugins::Installed plugin =
      testing::installed_plugin("remote", {{"main", testing::http_server("https://mcp.example.com/mcp", testing::oauth_sign_in())}});
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) { state.installed.push_back(plugin); });
  // A folder in the secrets file's place makes its replacement fail.
  std::filesystem::create_directories(live.f.home() / "plugins" / "secrets.json" / "in-the-way");
  // The challenge may be empty, as it is for a refusal in plain words. The function returns
  // nothing, so the log line is the only sign of a failed save.
  mcp::check_granted_scopes(live.app(), "remote", "main", "a", "");
  EXPECT_TRUE(testing::has_line_with(capture.lines(), {"WARN forgetting a sign-in that needs more access", "error="}));
  // The file could not be replaced, yet the state still has the new scope for whoever reads it
  // next.
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    EXPECT_EQ(json::write_compact(*installed::get_secret(state, "remote", "scope:main")), R"({"scope":"a"})");
  });
}

// The same bookkeeping as in the direct test above, now reached through a real tool call: the
// server takes the saved token and then refuses the call with a challenge.
TEST(CheckGrantedScopes, ABearerServerRefusingForAScopeForgetsTheSignIn) {
  testing::LogCapture capture("info");
  LiveMcpApp live;
  const std::string challenge = R"(Bearer error="insufficient_scope", scope="c d")";
  testing::ScriptedHttpServer server(
      live.f.home(), json::Value(json::Object{{"require_bearer", json::Value(json::Array{json::Value("tok-1")})},
                                              {"call_challenge", json::Value(challenge)}}));
  ASSERT_NE(server.port(), 0);
  // The saved sign-in's token has no refresh token: it goes as a bearer.
  plugins::Installed plugin =
      testing::installed_plugin("remote", {{"main", testing::http_server(server.url("/mcp"), testing::oauth_sign_in())}});
  plugin.manifest.name = "Remote";
  // The port is known only once the server runs, so the origin stored with the sign-in is put
  // together here.
  const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    state.installed.push_back(plugin);
    installed::set_secret(state, "remote", "scope:main", parse(R"({"scope":"a b"})"));
    installed::set_secret(state, "remote", "oauth:main",
                        parse(R"({"client_id":"c","tokens":{"access_token":"tok-1","scope":"b c"},"signed_in_at":1.5,"origin":")" +
                              origin + R"("})"));
  });
  auto tool = make_server_tool(live.shared_app(), plugin, "main", parse(R"({"name":"write"})"), "remote__write");
  auto output = live.runtime().block_on(call_mcp_tool(*tool, json::Value(), {}));
  // The message uses the manifest's name, "Remote", and the name the server listed, "write", not
  // the plugin id or the full tool name "remote__write".
  EXPECT_EQ(error_text(output), "Remote needs more access for write. The user signs in to it again to grant it.");
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
    EXPECT_EQ(json::write_compact(*installed::get_secret(state, "remote", "scope:main")), R"({"scope":"a b c d"})");
    EXPECT_FALSE(installed::get_secret(state, "remote", "oauth:main").has_value());
    EXPECT_EQ(installed::get_secret(state, "remote", "challenge:main")->find("header")->as_string(), challenge);
    EXPECT_EQ(installed::installed_plugin_status(state, "remote")->state, "needs_auth");
  });
  // A connection opened with the forgotten token must not serve later calls, so the host has none
  // left under this key.
  EXPECT_EQ(plugin_host::mcp_host(live.app()).get_live_connection(mcp::connection_key("remote", "main")), nullptr);
  const std::vector<std::string> lines = capture.lines();
  EXPECT_TRUE(testing::has_line_with(
      lines, {"INFO a server needs more access than its sign-in has", "plugin=remote", "server=main", "required=c d"}));
  EXPECT_EQ(testing::lines_with(lines, "tok-1"), std::vector<std::string>{});
}

// A server that lets the handshake through and refuses what comes after
// with 401 and a challenge naming a scope: the server then needs a sign-in
// that asks for that scope with the ones it had, whether the refusal came
// to the tool listing or to a call.
TEST(CheckGrantedScopes, A401AfterTheHandshakeNeedsASignInWithTheChallengesScope) {
  // `optional_sign_in` says whether the server can be used without signing in, `saved_sign_in`
  // whether a token is in the state beforehand, and `remembered` which scopes must be kept
  // afterwards.
  struct Case {
    std::string name;
    json::Value config;
    bool optional_sign_in;
    bool saved_sign_in;
    std::string remembered;
  };
  const std::string challenge = R"(Bearer resource_metadata="http://127.0.0.1/.well-known/x", scope="files:write")";
  // With a saved sign-in the remembered scopes are its "files:read" and the challenge's
  // "files:write". Without one only "files:write" is there to keep. The first two cases are
  // refused at the tool listing, the third at the call itself.
  const std::vector<Case> cases = {
      {"the listing, signed in", json::Value(json::Object{{"list_challenge", json::Value(challenge)}}), false, true,
       "files:read files:write"},
      {"the listing, an optional sign-in not made", json::Value(json::Object{{"list_challenge", json::Value(challenge)}}),
       true, false, "files:write"},
      {"a call", json::Value(json::Object{{"token_calls", json::Value(json::Object{{"tok-1", json::Value(0)}})},
                                          {"www_authenticate", json::Value(json::Array{json::Value(challenge)})}}),
       false, true, "files:read files:write"},
  };
  for (const Case& c : cases) {
    // Each case gets its own App and server, since a case leaves secrets, a status and recorded
    // requests behind.
    LiveMcpApp live;
    testing::ScriptedHttpServer server(live.f.home(), c.config);
    ASSERT_NE(server.port(), 0) << c.name;
    plugins::Installed plugin = testing::installed_plugin(
        "remote", {{"main", testing::http_server(server.url("/mcp"), testing::oauth_sign_in(c.optional_sign_in))}});
    plugin.manifest.name = "Remote";
    const std::string origin = "http://127.0.0.1:" + std::to_string(server.port());
    installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
      state.installed.push_back(plugin);
      if (c.saved_sign_in)
        installed::set_secret(state, "remote", "oauth:main",
                            parse(R"({"client_id":"c","tokens":{"access_token":"tok-1","scope":"files:read"},"signed_in_at":1.5,"origin":")" +
                                  origin + R"("})"));
    });
    auto tool = make_server_tool(live.shared_app(), plugin, "main", parse(R"({"name":"echo"})"), "remote__echo");
    auto output = live.runtime().block_on(call_mcp_tool(*tool, json::Value(), {}));
    // This text differs from the two others for a missing right: "Sign in to ... first." comes
    // before anything is sent, and "needs more access" answers an insufficient_scope challenge.
    // Here the challenge names a scope but no such error.
    EXPECT_EQ(error_text(output), "Remote needs a sign-in.") << c.name;
    installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) {
      auto scope = installed::get_secret(state, "remote", "scope:main");
      // Inside the lambda a failed ASSERT leaves only the lambda. It keeps the next line from
      // reading an empty optional, and the test then goes on with the checks after it.
      ASSERT_TRUE(scope.has_value()) << c.name;
      EXPECT_EQ(scope->find("scope")->as_string(), c.remembered) << c.name;
      EXPECT_FALSE(installed::get_secret(state, "remote", "oauth:main").has_value()) << c.name;
      EXPECT_EQ(installed::get_secret(state, "remote", "challenge:main")->find("header")->as_string(), challenge) << c.name;
      EXPECT_EQ(installed::installed_plugin_status(state, "remote")->state, "needs_auth") << c.name;
    });
    EXPECT_EQ(plugin_host::mcp_host(live.app()).get_live_connection(mcp::connection_key("remote", "main")), nullptr) << c.name;
  }
}

// The "slow" tool of plugin "remote", whose one server is `server` over
// streamable HTTP with a manifest timeout of `timeout_seconds`.
std::shared_ptr<const McpTool> install_slow_http_tool(LiveMcpApp& live, const testing::ScriptedHttpServer& server,
                                                      std::uint64_t timeout_seconds) {
  plugins::HttpServer spec = testing::http_server(server.url("/mcp"));
  // The limit is set in the manifest's server entry before the plugin is made from it, and the
  // tool is then built from that same plugin, so the installed entry and the tool agree on it.
  spec.timeout = timeout_seconds;
  plugins::Installed plugin = testing::installed_plugin("remote", {{"main", spec}});
  installed::with_plugin_lock(live.app(), [&](installed::PluginState& state) { state.installed.push_back(plugin); });
  return make_server_tool(live.shared_app(), plugin, "main", parse(R"({"name":"slow"})"), "remote__slow");
}

// The stdio tests check the same two endings; over HTTP each cancellation is a POST of its own,
// sent while the call's POST is still unanswered.
TEST(CallMcpTool, OverHttpATimeOutAndAStopTellTheServer) {
  LiveMcpApp live;
  testing::ScriptedHttpServer server(live.f.home(), parse(R"({"tool_delay":30})"));
  ASSERT_NE(server.port(), 0);
  auto slow = install_slow_http_tool(live, server, 1);
  EXPECT_EQ(error_text(live.runtime().block_on(call_mcp_tool(*slow, json::Value(), {}))), "slow took too long");
  CancellationToken stop;
  // The tool still has its limit of 1 s, so the stop has to come within that second, or this call
  // would read as a time-out too.
  auto running = spawn(live.runtime().executor(), testing::optional_outcome(call_mcp_tool(*slow, json::Value(), stop)));
  // The bodies are parsed afresh on each poll, since the list of requests grows. Each POST to /mcp
  // is taken to have a `method`, which holds for requests and notifications but would not for an
  // answer sent by the client.
  auto posts_of = [&](std::string_view method) {
    std::vector<json::Value> found;
    for (const json::Value& post : server.requests("POST", "/mcp")) {
      json::Value body = parse(post.find("body")->as_string());
      if (body.find("method")->as_string() == method) found.push_back(std::move(body));
    }
    return found;
  };
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return posts_of("tools/call").size() == 2; }));
  stop.cancel();
  EXPECT_EQ(error_text(*live.runtime().block_on(running.join())), "Stopped");
  ASSERT_TRUE(LiveMcpApp::eventually([&] { return posts_of("notifications/cancelled").size() == 2; }));
  const std::vector<json::Value> calls = posts_of("tools/call");
  const std::vector<json::Value> cancelled = posts_of("notifications/cancelled");
  // The order is the reverse of the stdio test's: here the time-out comes first and the stop
  // second.
  const std::string_view reasons[] = {"Timed out", "Stopped"};
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(json::write_compact(*cancelled[i].find("params")),
              json::write_compact(json::Value(
                  json::Object{{"reason", json::Value(reasons[i])}, {"requestId", *calls[i].find("id")}})));
  }
}

// An event loop on a thread of its own whose clock moves only when the test
// moves it: every sleep and every HTTP transfer's time limit of the tasks
// it runs waits for advance(), so limits of minutes are checked at once.
class ManualTimeLoop {
 public:
  ManualTimeLoop() {
    // The clock is put in place before the thread starts, so no task can run on this loop with the
    // real time.
    use_clock(io_, clock_);
    thread_ = std::thread([this] { io_.run(); });
  }
  // stop() makes run() return even while tasks still sleep on a clock that nobody will move again;
  // letting them finish could wait forever. The thread is joined before the members go, since it
  // uses io_.
  ~ManualTimeLoop() {
    work_.reset();
    io_.stop();
    thread_.join();
  }
  testing::ManualClock& clock() { return clock_; }

  // The task runs on the loop's thread while the test's thread holds the future, moves the clock
  // and then waits in get(). The future is taken before the promise is moved into the task.
  template <class T>
  std::future<T> start(Task<T> task) {
    std::promise<T> promise;
    std::future<T> done = promise.get_future();
    spawn_detached(io_.get_executor(), keep_value(std::move(promise), std::move(task)));
    return done;
  }

 private:
  // Both parameters are taken by value, so they live in the coroutine's own frame; nobody holds a
  // handle to the detached task. If the frame is destroyed before a value is set, the promise is
  // broken and get() throws instead of waiting.
  template <class T>
  static Task<void> keep_value(std::promise<T> promise, Task<T> task) {
    promise.set_value(co_await std::move(task));
  }

  testing::ManualClock clock_;  // outlives the tasks the context destroys
  boost::asio::io_context io_;
  // Without the guard run() would return as soon as the loop had nothing to do, which is the case
  // before the first start(). It is declared after io_, which its initializer needs.
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_ = boost::asio::make_work_guard(io_);
  std::thread thread_;
};

// Two limits meet on one HTTP client: 900 s for the tool and 600 s for a sign-in's requests. The
// tool's limit must not be cut to 600 s, and the sign-in's must still hold.
TEST(CallMcpTool, OverHttpAToolsOwnLimitHoldsPastTheSignInRequestLimit) {
  ManualTimeLoop loop;  // outlives the App, whose connection runs on it
  LiveMcpApp live;
  testing::ScriptedHttpServer server(
      live.f.home(),
      parse(R"({"tool_delay":30,"routes":{"/.well-known/oauth-authorization-server":[{"delay":30,"body":"{}"}]}})"));
  ASSERT_NE(server.port(), 0);
  auto slow = install_slow_http_tool(live, server, 900);
  testing::ManualClock& clock = loop.clock();
  // The clock stands still until advance(), so the time read here is also the time at which the
  // call sets its deadline, and the differences below are exact.
  const auto start = clock.now();

  std::future<agent::ToolOutput> calling = loop.start(call_mcp_tool(*slow, json::Value(), {}));
  // The deadlines are read only once the server has the tools/call. Until then, requests of the
  // handshake may still be waiting, and a deadline of theirs could be taken for the call's.
  ASSERT_TRUE(LiveMcpApp::eventually([&] {
    for (const json::Value& post : server.requests("POST", "/mcp"))
      if (parse(post.find("body")->as_string()).find("method")->as_string() == "tools/call") return true;
    return false;
  }));
  // The POST of the call has no limit of its own on the host's HTTP
  // client: the first deadline is the tool's 900 s, none falls at 600 s.
  ASSERT_TRUE(clock.wait_for_sleeper(start + std::chrono::seconds(900)));
  // next_deadline gives the earliest one. If the POST had the 600 s limit as well, this would be
  // 600 and not 900.
  const std::optional<Clock::TimePoint> first = clock.next_deadline();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(*first - start).count(), 900);
  clock.advance(std::chrono::seconds(900));
  EXPECT_EQ(error_text(calling.get()), "slow took too long");

  // A sign-in's metadata request through the same client keeps 600 s.
  const mcp::HostHttp host{live.app().http_client, mcp::kSignInRequestLimit};
  std::future<Result<mcp::AuthServerMetadata>> fetching =
      loop.start(mcp::fetch_auth_server_metadata(server.url("/.well-known/oauth-authorization-server"), "Remote", host));
  // The clock already stands at start + 900 s, so this deadline is start + 1500 s. It has to be
  // waited for before the clock moves: moved too early, the request would set its limit from the
  // later time and nothing would be due.
  ASSERT_TRUE(clock.wait_for_sleeper(clock.now() + std::chrono::seconds(600)));
  clock.advance(std::chrono::seconds(600));
  Result<mcp::AuthServerMetadata> fetched = fetching.get();
  ASSERT_FALSE(fetched.ok());
  // The 600000 milliseconds are the 600 s of the sign-in limit, so the message also shows which
  // limit ended the request.
  EXPECT_EQ(fetched.error().message(),
            "Remote's authorization server metadata did not load: Operation timed out after 600000 milliseconds");
}

}  // namespace
}  // namespace zelto::mcp_tools
