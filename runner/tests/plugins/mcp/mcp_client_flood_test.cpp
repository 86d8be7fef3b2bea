// A server that floods the client with requests and never reads the
// answers: the answers waiting for the transport stay bounded, and once the
// server reads again the client answers it as before.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"

namespace zelto::mcp::client_flood_tests {
namespace {

using testing::TestLoop;

// The server's side: what it pushes to the client, whether it reads, and
// the answers it has read.
struct StalledServer {
  UnboundedSender<std::string> to_client;
  CancellationToken reading;
  std::vector<json::Value> answers;
};

class StalledTransport final : public McpTransport {
 public:
  StalledTransport(std::shared_ptr<StalledServer> server, Receiver<std::string> from_server)
      : server_(std::move(server)), from_server_(std::move(from_server)) {}

  Task<std::optional<McpError>> send(std::string message) override {
    json::Value parsed = *json::parse(message);
    const json::Value* method = parsed.find("method");
    if (method != nullptr && method->as_string() == "initialize") {
      json::Object reply{{"jsonrpc", json::Value("2.0")}, {"id", *parsed.find("id")}};
      reply.set("result", *json::parse(R"({"protocolVersion":"2025-06-18","capabilities":{}})"));
      server_->to_client.push(json::write_compact(json::Value(std::move(reply))));
      co_return std::nullopt;
    }
    if (method != nullptr) co_return std::nullopt;
    // A server that does not read holds the writer, as a full pipe does.
    if (!server_->reading.is_cancelled()) {
      auto waited = co_await race(server_->reading.cancelled(), closing_.cancelled());
      if (waited.index() != 0) co_return closed_error("closed");
    }
    server_->answers.push_back(std::move(parsed));
    co_return std::nullopt;
  }

  Task<McpResult<std::string>> receive() override {
    if (!closing_.is_cancelled()) {
      auto next = co_await race(from_server_.receive(), closing_.cancelled());
      if (next.index() == 0 && std::get<0>(next)) co_return std::move(*std::get<0>(next));
    }
    co_return closed_error("closed");
  }

  void close() override { closing_.cancel(); }

 private:
  std::shared_ptr<StalledServer> server_;
  Receiver<std::string> from_server_;
  CancellationToken closing_;
};

std::string server_request(int id, std::string_view method, const std::string& padding) {
  json::Object params{{"padding", json::Value(padding)}};
  json::Object request{{"jsonrpc", json::Value("2.0")}, {"id", json::Value(static_cast<std::int64_t>(id))},
                       {"method", json::Value(std::string(method))}, {"params", json::Value(std::move(params))}};
  return json::write_compact(json::Value(std::move(request)));
}

TEST(McpClientFlood, AServerThatNeverReadsItsAnswersGetsABoundedNumber) {
  testing::LogCapture logs;
  TestLoop loop;
  auto server = std::make_shared<StalledServer>();
  auto [sender, receiver] = unbounded_channel<std::string>();
  server->to_client = std::move(sender);
  auto connected = loop.run(McpClient::connect(std::make_unique<StalledTransport>(server, std::move(receiver)),
                                               ClientInfo{"Zelto", "0.1.9"}, {}));
  ASSERT_TRUE(connected.ok());
  std::shared_ptr<McpClient> client = *connected;

  const std::string padding(60'000, 'p');
  const std::vector<std::string_view> methods = {"sampling/createMessage", "elicitation/create", "roots/list", "ping"};
  constexpr int kFlood = 2000;
  for (int i = 0; i < kFlood; ++i) server->to_client.push(server_request(i, methods[i % methods.size()], padding));
  loop.run_until_idle();
  EXPECT_TRUE(client->is_running());

  // The server reads again: only the answers that were held come out.
  server->reading.cancel();
  loop.run_until_idle();
  EXPECT_GT(server->answers.size(), 0U);
  EXPECT_LE(server->answers.size(), kServerAnswersInFlight);
  std::size_t warnings = 0;
  for (const std::string& line : logs.lines()) {
    if (line.find("WARN") != std::string::npos && line.find(kUnreadAnswersText) != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1U);

  // A server that reads is answered as before: an error for what the
  // client does not offer, an empty result for a ping.
  server->answers.clear();
  server->to_client.push(server_request(kFlood, "sampling/createMessage", "x"));
  server->to_client.push(server_request(kFlood + 1, "ping", "x"));
  loop.run_until_idle();
  ASSERT_EQ(server->answers.size(), 2U);
  EXPECT_EQ(json::write_compact(server->answers[0]),
            R"({"error":{"code":-32601,"message":"Method not found"},"id":2000,"jsonrpc":"2.0"})");
  EXPECT_EQ(json::write_compact(server->answers[1]), R"({"id":2001,"jsonrpc":"2.0","result":{}})");
  client->close();
  loop.run_until_idle();
}

}  // namespace
}  // namespace zelto::mcp::client_flood_tests
