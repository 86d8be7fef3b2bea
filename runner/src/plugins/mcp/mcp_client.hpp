// Our Model Context Protocol client: a JSON-RPC 2.0 conversation with one
// server over a transport, with many requests in flight, answers matched by
// id in any order, per-request time limits and cancellation.
//
// The client declares no capability: a server's `ping` gets `{}`, every
// other request of the server gets "Method not found", and notifications go
// to the handler. Nothing of a request's params or results is logged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/mcp_error.hpp"
#include "runner/src/plugins/mcp/mcp_transport.hpp"

namespace zelto::mcp {

// The protocol version the client asks for, and those it accepts back.
inline constexpr std::string_view kProtocolVersion = "2025-06-18";
bool is_supported_protocol_version(std::string_view version);

// The most answers to the server's own requests that wait for the
// transport at once; a request past them gets none, with one WARN.
inline constexpr std::size_t kServerAnswersInFlight = 16;
inline constexpr std::string_view kUnreadAnswersText =
    "an MCP server sends requests faster than it reads the answers; the rest go unanswered";

// The reason sent with the cancellation of a request that ran out of time.
inline constexpr std::string_view kTimedOutReason = "Request timed out";

struct ClientInfo {
  std::string name;
  std::string version;
};

// What the server said about itself in its answer to `initialize`.
struct InitializeResult {
  std::string protocol_version;
  std::optional<std::string> instructions;  // absent stays absent, "" stays ""
  bool has_resources = false;               // `capabilities.resources` present, even {}
  json::Value server_info;                  // null when not sent
  json::Value capabilities;                 // as sent
};

// Called on the client's reader task with each notification of the server:
// the method and its params (null when absent). Must return at once.
using NotificationHandler = std::function<void(const std::string& method, const json::Value& params)>;

// One request's own settings. Kept trivially destructible: it is a default
// argument of requests awaited everywhere, and g++ 12 destroys an argument
// with a destructor wrongly inside a co_await. So the reasons and the stop
// are borrowed: they must outlive the request's wait.
struct RequestLimit {
  std::optional<Clock::Duration> limit{};  // none: wait as long as the server runs
  // Sent with the cancellation of a request that ran out of its limit.
  std::string_view timed_out_reason = kTimedOutReason;
  // The caller's stop: once it is cancelled the request fails as cancelled,
  // after the server got `notifications/cancelled` with `stopped_reason`.
  const CancellationToken* stop = nullptr;
  std::string_view stopped_reason{};
};
static_assert(std::is_trivially_destructible_v<RequestLimit>);

class McpClient {
 public:
  struct Core;

  ~McpClient();
  McpClient(const McpClient&) = delete;
  McpClient& operator=(const McpClient&) = delete;

  // Starts the conversation over `transport` and runs the initialize
  // handshake: `initialize`, then `notifications/initialized`. Dropping the
  // client closes the transport.
  static Task<McpResult<std::shared_ptr<McpClient>>> connect(std::unique_ptr<McpTransport> transport,
                                                             ClientInfo info, NotificationHandler handler);

  const InitializeResult& server() const { return server_; }

  // A request registered under its id before it goes out, so that
  // cancel_request(id) reaches it at any time after begin_request.
  class Request {
   public:
    Request(Request&&) noexcept;
    Request& operator=(Request&&) = delete;
    ~Request();
    std::int64_t id() const { return id_; }
    // Sends it (once) and waits for its answer, as request() does.
    Task<McpResult<json::Value>> send(RequestLimit limit = {});

   private:
    friend class McpClient;
    struct Waiting;
    Request(std::shared_ptr<Core> core, std::int64_t id, std::string method, json::Value params,
            std::unique_ptr<Waiting> waiting);
    std::shared_ptr<Core> core_;
    std::int64_t id_;
    std::string method_;
    json::Value params_;
    std::unique_ptr<Waiting> waiting_;
  };
  Request begin_request(std::string method, json::Value params);

  // Sends a request and waits for its answer: the `result` value, or an
  // McpError. With a limit, a request that runs out of time fails with
  // kind timed_out, after the server got `notifications/cancelled`; a late
  // answer is dropped. The limits of all requests share one timer of the
  // client, and a stop is a callback on its token, so a request that is
  // answered in time costs no task beside its own.
  Task<McpResult<json::Value>> request(std::string method, json::Value params, RequestLimit limit = {});

  // Tells the server to stop request `id` with `reason`; its answer, when
  // one still comes, is dropped and the waiting request fails as cancelled.
  Task<void> cancel_request(std::int64_t id, std::string reason);

  // A notification of ours.
  Task<std::optional<McpError>> notify(std::string method, json::Value params);

  // The requests later subsystems send. A cursor continues a listing.
  Task<McpResult<json::Value>> list_tools(std::optional<std::string> cursor = {}, RequestLimit limit = {});
  Task<McpResult<json::Value>> call_tool(std::string name, json::Value arguments, RequestLimit limit = {});
  Task<McpResult<json::Value>> list_resources(std::optional<std::string> cursor = {}, RequestLimit limit = {});
  Task<McpResult<json::Value>> list_resource_templates(std::optional<std::string> cursor = {},
                                                       RequestLimit limit = {});
  Task<McpResult<json::Value>> read_resource(std::string uri, RequestLimit limit = {});

  // False once the reader has ended or the transport closed.
  bool is_running() const;

  // Ends the conversation now; pending requests fail as closed.
  void close();

 private:
  explicit McpClient(std::shared_ptr<Core> core) : core_(std::move(core)) {}

  std::shared_ptr<Core> core_;
  InitializeResult server_;
};

}  // namespace zelto::mcp
