// The MCP client against the scripted server: the handshake, requests in
// flight together, limits and cancellation, the server's own requests, and
// a hostile server's junk, floods and sudden exits.
#include "runner/src/plugins/mcp/mcp_client.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/text/known_secrets.hpp"
#include "base/tests/support/shared_runtime.hpp"
#include "runner/src/plugins/mcp/stdio_transport.hpp"
#include "runner/tests/support/scripted_mcp_server.hpp"

namespace zelto::mcp {
namespace {

using testing::connect_scripted_server;
using testing::first_text;

using testing::shared_runtime;

// Blocks the test's thread until the task ends on the shared runtime, so time is real here, not
// virtual.
template <class T>
T run(Task<T> task) {
  return shared_runtime().block_on(std::move(task));
}

// Returns null after recording the failure, because a function with a return value cannot use
// ASSERT; callers must check the pointer before using it.
std::shared_ptr<McpClient> connect_or_fail(std::string modes) {
  auto client = run(connect_scripted_server(std::move(modes)));
  if (!client) ADD_FAILURE() << client.error().text();
  return client ? *client : nullptr;
}

// Asks the server, through its `seen` tool, for its own record of the client's messages, which
// comes back as JSON text. If the call or the parsing fails, the result is an empty Value.
json::Value seen_by_server(McpClient& client) {
  auto seen = run(client.call_tool("seen", json::Value()));
  EXPECT_TRUE(seen.ok()) << seen.error().text();
  auto parsed = json::parse(seen ? first_text(*seen) : "null");
  return parsed ? *parsed : json::Value();
}

TEST(McpClient, HandshakeSendsOurIdentityAndKeepsTheServersAnswer) {
  struct Case {
    std::string modes;
    std::optional<std::string> instructions;
    bool resources;
  };
  // The last case keeps empty instructions apart from absent ones: an empty string must arrive as
  // "", not as nullopt.
  const std::vector<Case> cases = {
      {"", std::nullopt, false},
      {"instructions,resources", "Use the echo tool.", true},
      {"empty-instructions", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modes);
    auto client = connect_or_fail(c.modes);
    ASSERT_TRUE(client);
    EXPECT_EQ(client->server().protocol_version, "2025-06-18");
    EXPECT_EQ(client->server().instructions, c.instructions);
    EXPECT_EQ(client->server().has_resources, c.resources);
    const json::Value seen = seen_by_server(*client);
    const json::Value* params = seen.find("initialize");
    ASSERT_NE(params, nullptr);
    // The two literals join into one JSON text, and parsed values are compared.
    EXPECT_EQ(*params, *json::parse(R"({"capabilities":{},"clientInfo":{"name":"Zelto","version":"0.1.9"},)"
                                    R"("protocolVersion":"2025-06-18"})"));
    EXPECT_EQ(*seen.find("initialized"), json::Value(true));
  }
}

TEST(McpClient, AcceptsTheVersionsItSpeaksAndNamesAnyOther) {
  struct Case {
    std::string version;
    bool accepted;
  };
  // The server replies with the given version whatever the client offered. The client must take
  // over an older one it speaks and refuse both a newer and an older one it does not.
  for (const Case& c : std::vector<Case>{{"2025-06-18", true}, {"2025-03-26", true}, {"2024-11-05", true},
                                         {"2099-01-01", false}, {"2024-10-07", false}}) {
    SCOPED_TRACE(c.version);
    auto client = run(connect_scripted_server("version=" + c.version));
    EXPECT_EQ(client.ok(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ((*client)->server().protocol_version, c.version);
    } else {
      EXPECT_EQ(client.error().kind, McpErrorKind::protocol);
      // The refused version must appear in the error, so that a user can see what the server
      // speaks.
      EXPECT_NE(client.error().text().find(c.version), std::string::npos) << client.error().text();
    }
  }
}

TEST(McpClient, MatchesAnswersToRequestsInAnyOrder) {
  auto client = connect_or_fail("");
  ASSERT_TRUE(client);
  constexpr int kCalls = 12;
  auto answers = run([](std::shared_ptr<McpClient> client) -> Task<std::vector<std::string>> {
    auto executor = co_await boost::asio::this_coro::executor;
    std::vector<JoinHandle<McpResult<json::Value>>> calls;
    for (int i = 0; i < kCalls; ++i) {
      json::Value arguments(json::Object{{"i", json::Value(i)}, {"n", json::Value(kCalls)}});
      // Each call is spawned before any is joined. Awaiting them one by one would send the next
      // request only after the previous answer, and nothing would be in flight together.
      calls.push_back(spawn(executor, client->call_tool("held", std::move(arguments))));
    }
    std::vector<std::string> texts;
    for (auto& call : calls) {
      auto answer = co_await call.join();
      // A failed call adds its error text, so the list keeps one entry per call and positions
      // still match.
      texts.push_back(answer ? first_text(*answer) : answer.error().text());
    }
    co_return texts;
  }(client));
  // The joins follow the order of starting, so entry 7 must be "7" in whatever order the answers
  // arrived.
  for (int i = 0; i < kCalls; ++i) EXPECT_EQ(answers[i], std::to_string(i));
}

TEST(McpClient, ARequestOutOfTimeFailsAndTellsTheServer) {
  auto client = connect_or_fail("");
  ASSERT_TRUE(client);
  json::Value stall(json::Object{{"name", json::Value("stall")}});
  // Splitting begin_request() from send() makes the id known up front, to be compared with the one
  // the server reports.
  McpClient::Request timed = client->begin_request("tools/call", stall);
  const std::int64_t id = timed.id();
  auto stalled = run(timed.send(RequestLimit{std::chrono::milliseconds(200)}));
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, McpErrorKind::timed_out);

  McpClient::Request stopped_request = client->begin_request("tools/call", stall);
  const std::int64_t stopped = stopped_request.id();
  run([](std::shared_ptr<McpClient> client, McpClient::Request request) -> Task<void> {
    auto executor = co_await boost::asio::this_coro::executor;
    // Taken before the request is moved into the inner coroutine, as it is needed for the cancel.
    const std::int64_t id = request.id();
    auto waiting = spawn(executor, [](McpClient::Request request) -> Task<McpResult<json::Value>> {
      co_return co_await request.send();
    }(std::move(request)));
    const std::string reason = "Stopped";
    // Ends the waiting request from outside by its id; the join below then yields `cancelled` and
    // not an answer.
    co_await client->cancel_request(id, reason);
    auto ended = co_await waiting.join();
    EXPECT_EQ(ended.error().kind, McpErrorKind::cancelled);
  }(client, std::move(stopped_request)));
  const json::Value seen = seen_by_server(*client);
  // The first reason is the default, since that limit set only a time; the second is the text
  // given to cancel_request(). The order follows the order of the two requests.
  EXPECT_EQ(*seen.find("cancelled"),
            json::Value(json::Array{
                json::Value(json::Object{{"reason", json::Value("Request timed out")}, {"requestId", json::Value(id)}}),
                json::Value(json::Object{{"reason", json::Value("Stopped")}, {"requestId", json::Value(stopped)}})}));
  EXPECT_TRUE(client->is_running());
}

// The server's requests have string ids, and the answers must return them as the same strings.
// "s1" gets an empty result, "s2" the error for an unknown method.
TEST(McpClient, AnswersPingAndRefusesTheRequestsOfCapabilitiesItLacks) {
  auto client = connect_or_fail("ask-client");
  ASSERT_TRUE(client);
  const json::Value seen = seen_by_server(*client);
  const json::Value* answers = seen.find("answers");
  ASSERT_NE(answers, nullptr);
  EXPECT_EQ(*answers->find("s1"), *json::parse(R"({"id":"s1","jsonrpc":"2.0","result":{}})"));
  EXPECT_EQ(*answers->find("s2"),
            *json::parse(R"({"error":{"code":-32601,"message":"Method not found"},"id":"s2","jsonrpc":"2.0"})"));
}

TEST(McpClient, ReadsWhatAServerSendsWhateverComesAroundIt) {
  auto client = connect_or_fail("junk");
  ASSERT_TRUE(client) << "junk lines and an answer to an unknown id must not end the handshake";
  auto echoed = run(client->call_tool("echo", json::Value(json::Object{{"a", json::Value(1)}})));
  ASSERT_TRUE(echoed.ok());
  EXPECT_EQ(first_text(*echoed), R"({"a": 1})");
  auto big = run(client->call_tool("big", json::Value()));
  ASSERT_TRUE(big.ok()) << big.error().text();
  // 5 << 20 is 5,242,880 characters, so a message of over 5 MiB must arrive whole; it is well
  // under the 64 MiB that the limit's text names.
  EXPECT_EQ(first_text(*big), std::string(5 << 20, 'x'));
  auto unknown = run(client->call_tool("nothing", json::Value()));
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text(), "MCP error -32602: Unknown tool: nothing");
  // The server echoes what it was given; a secret in its answer is not passed on.
  auto echoed_secret = run(client->call_tool("DB_PASSWORD=hunter2hunter2", json::Value()));
  ASSERT_FALSE(echoed_secret.ok());
  EXPECT_EQ(echoed_secret.error().text().find("hunter2"), std::string::npos) << echoed_secret.error().text();
  EXPECT_NE(echoed_secret.error().text().find("Unknown tool: DB_PASSWORD="), std::string::npos);
  // Nor is a secret of the Runner's own, whatever its shape.
  auto known = std::make_shared<text::KnownSecrets>();
  known->set_group("credentials", {"plain-provider-key-0042"});
  // Must be a named variable: a temporary would be destroyed at the end of this line, before the
  // call whose error depends on it.
  const text::KnownSecretsInUse in_use(known);
  auto echoed_key = run(client->call_tool("plain-provider-key-0042", json::Value()));
  ASSERT_FALSE(echoed_key.ok());
  // The key has 23 characters, and the replacement tells that length and nothing else of it.
  EXPECT_EQ(echoed_key.error().text(), "MCP error -32602: Unknown tool: «redacted 23 chars»");
}

TEST(McpClient, AServerThatFloodsOrDiesEndsOnlyItsConnection) {
  struct Case {
    std::string tool;
    std::string error;
  };
  for (const Case& c : std::vector<Case>{{"huge", oversized_message_text()},
                                         {"die", "the MCP server closed its output"}}) {
    SCOPED_TRACE(c.tool);
    // Each case connects anew, because the tool called below ends the connection.
    auto client = connect_or_fail("");
    ASSERT_TRUE(client);
    auto failed = run(client->call_tool(c.tool, json::Value()));
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().kind, McpErrorKind::closed);
    EXPECT_EQ(failed.error().text(), c.error);
    EXPECT_FALSE(client->is_running());
    // A call on the ended connection must fail with `closed` too, and not wait for an answer that
    // cannot come.
    auto after = run(client->call_tool("echo", json::Value()));
    EXPECT_EQ(after.error().kind, McpErrorKind::closed);
  }
  EXPECT_NE(oversized_message_text().find("64 MiB"), std::string::npos);
}

TEST(McpClient, HandsNotificationsToItsHandler) {
  // The handler need not run on the test's thread, so the list is guarded. Both objects are
  // captured by reference and declared before the client, so they outlive it.
  std::mutex mutex;
  std::vector<std::string> methods;
  auto client = run(connect_scripted_server("", [&](const std::string& method, const json::Value&) {
    std::lock_guard lock(mutex);
    methods.push_back(method);
  }));
  ASSERT_TRUE(client.ok());
  ASSERT_TRUE(run((*client)->call_tool("change", json::Value())).ok());
  std::lock_guard lock(mutex);
  // Read as soon as the `change` call has returned, so the handler must have run by then, and
  // exactly once.
  EXPECT_EQ(methods, std::vector<std::string>{"notifications/tools/list_changed"});
}

}  // namespace
}  // namespace zelto::mcp
