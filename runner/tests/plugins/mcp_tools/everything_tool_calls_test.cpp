// Tool calls and resource reads through call_mcp_tool against the
// protocol's reference "everything" server, over stdio and over
// streamable HTTP: what its results of every content kind read as, a stop
// of its long-running tool, and a server that is gone.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "base/src/base/async/spawn.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/text_patterns.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/tests/plugins/mcp_tools/mcp_test_samples.hpp"
#include "runner/tests/plugins/mcp_tools/tool_calls.hpp"
#include "runner/tests/support/local_server_process.hpp"

namespace zelto::mcp_tools {
namespace {

using testing::error_text;
using testing::part_texts;
using testing::ToolCalls;

json::Value parse(std::string_view text) { return testing::parse_json(text); }

enum class Transport { stdio, http };

// Tries one TCP connection to the port on the loopback address and closes it again, sending
// nothing. Port and address are put into network byte order, as the socket calls expect.
bool accepts_connections(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return connected;
}

std::string transport_name(Transport transport) { return transport == Transport::stdio ? "stdio" : "http"; }

// The everything server as the server "main" of the plugin "acme".
class Everything {
 public:
  // `http_` stays null for stdio, and the other methods tell the transport by that. The lambda
  // keeps `this` and reads `http_` when a server spec is asked for, so the object must stay at its
  // address as long as `calls` is in use.
  explicit Everything(Transport transport)
      : http_(transport == Transport::http
                  ? std::make_unique<testing::LocalServerProcess>(
                        "/usr/bin/env",
                        std::vector<std::string>{
                            "node", zelto::testing::source_path("runner/tests/plugins/mcp/outside/everything_http_server.cjs").string()},
                        process::EnvPairs{{"NODE_PATH", testing::mcp_node_modules().string()}})
                  : nullptr),
        calls([this](const ToolCalls& c) -> plugins::ServerSpec {
          if (http_) return testing::http_server(http_->url("/mcp"));
          // Over stdio no process is started here; the spec carries the command to run.
          return c.node_server(ToolCalls::everything_stdio_args());
        }) {}

  // A port of 0 means the HTTP server did not come up. For stdio there is nothing to check yet, so
  // the answer is true and a failure shows at connect().
  bool started() const { return !http_ || http_->port() != 0; }
  // Ends the HTTP server's process; true once its port takes no more
  // connections (the kill does not wait for that).
  bool stop_http_server() {
    // The port is read first because reset() destroys the object that knows it. Call this only
    // with the HTTP transport, and once: `http_` is dereferenced without a null check.
    const std::uint16_t port = http_->port();
    http_.reset();
    return testing::LiveMcpApp::eventually([port] { return !accepts_connections(port); });
  }

 private:
  // Declared before `calls` so that it is set before the lambda in `calls` can read it, and so
  // that the client side is destroyed before the server process ends.
  std::unique_ptr<testing::LocalServerProcess> http_;

 public:
  ToolCalls calls;
};

constexpr Transport kTransports[] = {Transport::stdio, Transport::http};

TEST(EverythingToolCalls, EveryContentKindReadsAsParts) {
  testing::require_mcp_node_cache();
  struct Case {
    std::string tool;
    std::string arguments;
    std::vector<std::string> texts;  // regular expressions; "<image>" for an image part
  };
  // Each text has to match a whole part, which is why brackets, braces and dots are escaped. A
  // resource link reads as its URI and title in brackets. An embedded text resource gives its
  // text, but an embedded blob only a note that it was left out.
  const std::vector<Case> cases = {
      {"echo", R"({"message":"hi"})", {"Echo: hi"}},
      {"get-tiny-image", "{}", {"Here's the image you requested:", "<image>", "The image above is the MCP logo\\."}},
      {"get-structured-content", R"({"location":"Chicago"})",
       {R"(\{"temperature":36,"conditions":"Light rain / drizzle","humidity":82\})"}},
      {"get-annotated-message", R"({"messageType":"error","includeImage":true})", {"Error: Operation failed", "<image>"}},
      {"get-resource-links", R"({"count":2})",
       {"Here are 2 resource links to resources available in this server:",
        R"(\[demo://resource/dynamic/blob/1 \(Blob Resource 1\)\])", R"(\[demo://resource/dynamic/text/2 \(Text Resource 2\)\])"}},
      {"get-resource-reference", R"({"resourceType":"Text","resourceId":1})",
       {"Returning resource reference for Resource 1:", "Resource 1: This is a plaintext resource created at .*",
        "You can access this resource using the URI: demo://resource/dynamic/text/1"}},
      {"get-resource-reference", R"({"resourceType":"Blob","resourceId":1})",
       {"Returning resource reference for Resource 1:", R"(\[demo://resource/dynamic/blob/1: text/plain, left out\])",
        "You can access this resource using the URI: demo://resource/dynamic/blob/1"}},
  };
  for (Transport transport : kTransports) {
    SCOPED_TRACE(transport_name(transport));
    Everything everything(transport);
    ASSERT_TRUE(everything.started());
    ToolCalls& calls = everything.calls;

    // The names the table uses, pinned against the server's own listing.
    auto connection = calls.connect();
    // Kept until the end of the loop body, where it is compared with the connection then live.
    ASSERT_TRUE(connection);
    std::vector<std::string> listed;
    for (const json::Value& tool : mcp::connection_tools(*connection)) listed.push_back(tool.find("name")->as_string());
    // Without this check a renamed tool would show up only as an error result further down, since
    // calling an unknown tool still gives an ok() outcome.
    for (const Case& c : cases) EXPECT_NE(std::find(listed.begin(), listed.end(), c.tool), listed.end()) << c.tool;

    for (const Case& c : cases) {
      // The arguments are part of the trace because get-resource-reference is in the table twice.
      SCOPED_TRACE(c.tool + " " + c.arguments);
      auto output = calls.call(*calls.tool(c.tool), parse(c.arguments));
      ASSERT_TRUE(output.ok()) << error_text(output);
      EXPECT_FALSE(output->is_error);
      const std::vector<std::string> texts = part_texts(output->content);
      // This has to stop the test on a mismatch, as the loop below indexes both lists by the same
      // `i`.
      ASSERT_EQ(texts.size(), c.texts.size()) << ::testing::PrintToString(texts);
      for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(testing::matches_whole(texts[i], c.texts[i])) << texts[i];
      }
      EXPECT_EQ(output->details->find("tool")->as_string(), c.tool);
      EXPECT_EQ(output->details->find("_meta"), nullptr);
    }

    // Calls at once on the one connection each get their own answer.
    auto echo = calls.tool("echo");
    // All eight calls are started before the first is joined, so they can overlap. The numbered
    // messages show a mix-up: the handle at index 3 has to give "Echo: m3" whatever order the
    // answers arrive in. The default token passed to them is never cancelled.
    std::vector<JoinHandle<std::optional<agent::ToolOutput>>> running;
    for (int i = 0; i < 8; ++i) {
      json::Value arguments(json::Object{{"message", json::Value("m" + std::to_string(i))}});
      running.push_back(spawn(calls.live.runtime().executor(),
                              testing::optional_outcome(call_mcp_tool(*echo, std::move(arguments), {}))));
    }
    for (int i = 0; i < 8; ++i) {
      auto output = *calls.live.runtime().block_on(running[static_cast<std::size_t>(i)].join());
      ASSERT_TRUE(output.ok()) << error_text(output);
      EXPECT_EQ(part_texts(output->content), std::vector<std::string>{"Echo: m" + std::to_string(i)});
    }

    // What the model does not see stays in the details.
    auto structured = calls.call(*calls.tool("get-structured-content"), parse(R"({"location":"Chicago"})"));
    ASSERT_TRUE(structured.ok());
    // The text part in the table keeps the order the server wrote, temperature first. This is the
    // parsed value written again, with its names in alphabetical order.
    EXPECT_EQ(json::write_compact(*structured->details->find("structuredContent")),
              R"({"conditions":"Light rain / drizzle","humidity":82,"temperature":36})");
    auto annotated = calls.call(*calls.tool("get-annotated-message"), parse(R"({"messageType":"debug"})"));
    ASSERT_TRUE(annotated.ok());
    // The annotations are read from the content kept in the details; the parts compared above
    // carry only the text or the image.
    EXPECT_EQ(json::write_compact(*annotated->details->find("content")->as_array().front().find("annotations")),
              R"({"audience":["assistant"],"priority":0.3})");

    // A tool the server does not have: its error result, flagged.
    auto unknown = calls.call(*calls.tool("no-such-tool"), parse("{}"));
    // The call itself succeeds and the refusal comes as a flagged result, unlike a request that
    // cannot be sent, which fails the call as in the last test.
    ASSERT_TRUE(unknown.ok()) << error_text(unknown);
    EXPECT_TRUE(unknown->is_error);
    EXPECT_EQ(part_texts(unknown->content), std::vector<std::string>{"MCP error -32602: Tool no-such-tool not found"});

    // Resources through the same connection: a page, a text and a blob.
    auto page = calls.call(*calls.resource_tool(McpToolKind::list_resources), parse("{}"));
    ASSERT_TRUE(page.ok()) << error_text(page);
    // The listing is read from structuredContent in the details, so the check does not depend on
    // how the page is worded for the model.
    EXPECT_FALSE(page->details->find("structuredContent")->find("resources")->as_array().empty());
    auto read = calls.resource_tool(McpToolKind::read_resource);
    auto text = calls.call(*read, parse(R"({"uri":"demo://resource/dynamic/text/1"})"));
    ASSERT_TRUE(text.ok()) << error_text(text);
    ASSERT_EQ(part_texts(text->content).size(), 1U);
    // Only the beginning is compared because the text goes on with the time the resource was
    // created.
    EXPECT_TRUE(part_texts(text->content).front().starts_with("Resource 1: This is a plaintext resource"));
    auto blob = calls.call(*read, parse(R"({"uri":"demo://resource/dynamic/blob/2"})"));
    ASSERT_TRUE(blob.ok()) << error_text(blob);
    ASSERT_EQ(part_texts(blob->content).size(), 1U);
    // A blob read on request is saved to a file and named by its path, while the blob embedded in
    // a tool result above was left out. Byte count and path differ between runs, so the pattern
    // leaves them open.
    EXPECT_TRUE(testing::matches_whole(part_texts(blob->content).front(),
                                       R"(\[demo://resource/dynamic/blob/2: text/plain, \d+ bytes, saved to .*\])"))
        << part_texts(blob->content).front();
    // Compares identity, not content: had any call reconnected, the host would hold a different
    // connection under this key.
    EXPECT_EQ(plugin_host::mcp_host(calls.live.app()).get_live_connection(mcp::connection_key("acme", "main")), connection)
        << "every call went through the one connection";
  }
}

TEST(EverythingToolCalls, AStopEndsTheLongRunningToolAndTheConnectionGoesOn) {
  testing::require_mcp_node_cache();
  for (Transport transport : kTransports) {
    SCOPED_TRACE(transport_name(transport));
    Everything everything(transport);
    ASSERT_TRUE(everything.started());
    ToolCalls& calls = everything.calls;
    ASSERT_TRUE(calls.connect());
    auto slow = calls.tool("trigger-long-running-operation");
    CancellationToken stop;
    // The tool would run for 60 s, far beyond the 10 s allowed below, so a call that merely ran to
    // its end could not pass.
    json::Value arguments = parse(R"({"duration":60,"steps":60})");
    auto running = spawn(calls.live.runtime().executor(),
                         testing::optional_outcome(call_mcp_tool(*slow, std::move(arguments), stop)));
    // Real time, to let the request reach the server first. Without it the stop could come before
    // anything was sent, and the test would not cover a running tool.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto stopped_at = std::chrono::steady_clock::now();
    // The call got its token before this, so cancelling here has to reach it through state the two
    // tokens share.
    stop.cancel();
    EXPECT_EQ(error_text(*calls.live.runtime().block_on(running.join())), "Stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at, std::chrono::seconds(10));
    // An echo afterwards shows that the stop ended one request and left the server usable.
    auto echoed = calls.call(*calls.tool("echo"), parse(R"({"message":"after"})"));
    ASSERT_TRUE(echoed.ok()) << error_text(echoed);
    EXPECT_EQ(part_texts(echoed->content), std::vector<std::string>{"Echo: after"});
  }
}

TEST(EverythingToolCalls, ARequestThatCannotBeSentOverHttpFails) {
  testing::require_mcp_node_cache();
  // HTTP only, because stop_http_server() needs the process that Everything holds for that
  // transport.
  Everything everything(Transport::http);
  ASSERT_TRUE(everything.started());
  ToolCalls& calls = everything.calls;
  // Connecting before the server ends is what makes the calls below fail at sending; otherwise
  // they would fail at connecting, a different path.
  ASSERT_TRUE(calls.connect());
  // Waiting until the port refuses connections matters: the process may take a moment to die, and
  // a call made in that time could still be answered.
  ASSERT_TRUE(everything.stop_http_server());
  const std::string failed = error_text(calls.call(*calls.tool("echo"), parse(R"({"message":"x"})")));
  // The connection still counts as live, so the POST itself fails (refused
  // or reset, as the kept-alive socket goes).
  EXPECT_TRUE(failed.starts_with("echo failed: ")) << failed;
  // Resource reads fail in the same form, with the tool's own name in front and not the URI. The
  // URI need not exist, as no server is left to look it up.
  const std::string read =
      error_text(calls.call(*calls.resource_tool(McpToolKind::read_resource), parse(R"({"uri":"demo://x"})")));
  EXPECT_TRUE(read.starts_with("read_mcp_resource failed: ")) << read;
}

}  // namespace
}  // namespace zelto::mcp_tools
