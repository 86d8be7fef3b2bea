/*
 * Runs the server side of an MCP connection inside the transport itself. A request passed to
 * `send` is answered on the spot by the answer function, and the JSON-RPC reply goes into a
 * channel that `receive` reads. Closing cancels a token that both directions check, so either one
 * reports a closed error from then on.
 */
#include "runner/tests/support/in_memory_mcp_server.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace zelto::testing {
namespace {

json::Value default_answer(const std::string& method, const json::Value&) {
  if (method == "initialize")
    return json::Value(json::Object{{"protocolVersion", json::Value("2025-06-18")},
                                    {"capabilities", json::Value(json::Object{})}});
  if (method == "tools/list") return json::Value(json::Object{{"tools", json::Value(json::Array{})}});
  return json::Value(json::Object{});
}

class InMemoryTransport final : public mcp::McpTransport {
 public:
  explicit InMemoryTransport(InMemoryAnswer answer) : answer_(std::move(answer)) {
    auto [sender, receiver] = unbounded_channel<std::string>();
    to_client_ = std::move(sender);
    from_server_ = std::move(receiver);
  }

  // The reply is queued before this returns. Text that does not parse is dropped and still counts
  // as sent.
  Task<std::optional<mcp::McpError>> send(std::string message) override {
    if (closing_.is_cancelled()) co_return mcp::closed_error("closed");
    auto parsed = json::parse(message);
    const json::Value* id = parsed ? parsed->find("id") : nullptr;
    const json::Value* method = parsed ? parsed->find("method") : nullptr;
    // Only a message with both an id and a method is a request; a notification has no id and a
    // response no method, so neither gets a reply.
    if (id != nullptr && method != nullptr) {
      const json::Value* params = parsed->find("params");
      json::Object reply{{"jsonrpc", json::Value("2.0")}, {"id", *id}};
      reply.set("result", answer_(method->as_string(), params ? *params : json::Value()));
      to_client_.push(json::write_compact(json::Value(std::move(reply))));
    }
    co_return std::nullopt;
  }

  Task<mcp::McpResult<std::string>> receive() override {
    // Checked before the race, so replies still queued at the time of closing are not handed out
    // afterwards.
    if (!closing_.is_cancelled()) {
      // Racing against the token lets `close` wake a receive that is waiting on an empty channel.
      auto next = co_await race(from_server_.receive(), closing_.cancelled());
      // Index 0 means the channel finished first; without a message in it, this falls through to
      // the closed error.
      if (next.index() == 0 && std::get<0>(next)) co_return std::move(*std::get<0>(next));
    }
    co_return mcp::closed_error("closed");
  }

  void close() override { closing_.cancel(); }

 private:
  InMemoryAnswer answer_;
  UnboundedSender<std::string> to_client_;
  Receiver<std::string> from_server_;
  CancellationToken closing_;
};

}  // namespace

std::unique_ptr<mcp::McpTransport> in_memory_transport(InMemoryAnswer answer) {
  // An empty `std::function` tests false, which selects the default answers.
  return std::make_unique<InMemoryTransport>(answer ? std::move(answer) : InMemoryAnswer(default_answer));
}

std::shared_ptr<mcp::McpClient> connect_in_memory(InMemoryAnswer answer) {
  // Static, so the runtime outlives this call and goes on serving the clients returned; all of
  // them share its one worker thread.
  static Runtime runtime(Runtime::Options{.worker_threads = 1});
  auto client = runtime.block_on(
      mcp::McpClient::connect(in_memory_transport(std::move(answer)), mcp::ClientInfo{"Zelto", "0.1.9"}, {}));
  if (!client) ADD_FAILURE() << client.error().text();
  return client ? *client : nullptr;
}

}  // namespace zelto::testing
