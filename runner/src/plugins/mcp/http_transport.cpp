#include "runner/src/plugins/mcp/http_transport.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/http/reason_phrase.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/sse/sse_reader.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/lower_case.hpp"

namespace zelto::mcp {
namespace {

constexpr std::string_view kLogTarget = "zelto::mcp";
constexpr std::size_t kIncomingCapacity = 16;
// The session's DELETE is a courtesy to the server: it gets this long.
constexpr std::chrono::seconds kDeleteLimit{5};
// A request's stream that ends before its answer is picked up again at most
// this many times in a row without a new event, and a reopen waits at most
// this long, whatever the server's `retry` or the back-off after failures.
constexpr std::size_t kMaxResumeTries = 5;
constexpr std::chrono::seconds kMaxReopenPause{30};
// The server's own stream is reopened without end, so a server that ends
// it at once, or names a `retry` of 0, still gets no more than a few GETs a
// second.
constexpr std::chrono::milliseconds kMinListenPause{100};

McpError transport_error(std::string text, TransportCause cause) {
  cause.text = text;
  return McpError{.kind = McpErrorKind::transport, .message = std::move(text), .code = {}, .causes = {std::move(cause)}};
}

std::string oversized_body_text() {
  return "the MCP server sent a message over the " + std::to_string(kMaxMessageBytes >> 20) + " MiB limit";
}

// Whether a message on a request's own stream is its answer: the server's
// notifications and requests there carry a method, the answer none.
bool is_answer(std::string_view message) {
  if (message.find("\"method\"") == std::string_view::npos) return true;
  auto parsed = json::parse(message);
  return parsed && parsed->is_object() && parsed->find("method") == nullptr;
}

// Whether reopening a stream failed because the server answered, with a
// status or something else than a stream, rather than on the way there.
bool is_refusal(const McpError& error) {
  if (error.kind != McpErrorKind::transport) return true;
  if (error.causes.empty()) return false;
  const TransportCauseKind kind = error.causes.front().kind;
  return kind == TransportCauseKind::http_status || kind == TransportCauseKind::auth_required ||
         kind == TransportCauseKind::insufficient_scope;
}

// What the transport learnt of the message it sends.
struct Outgoing {
  std::optional<std::int64_t> id;  // a request of ours
  bool is_initialize = false;
  bool is_initialized = false;
  std::optional<std::int64_t> cancels;  // notifications/cancelled's requestId
};

Outgoing read_outgoing(std::string_view message) {
  Outgoing out;
  auto parsed = json::parse(message);
  if (!parsed || !parsed->is_object()) return out;
  const json::Value* method = parsed->find("method");
  const json::Value* id = parsed->find("id");
  if (method == nullptr || !method->is_string()) return out;
  if (id != nullptr) out.id = id->as_i64();
  out.is_initialize = method->as_string() == "initialize";
  out.is_initialized = method->as_string() == "notifications/initialized";
  if (method->as_string() == "notifications/cancelled") {
    if (const json::Value* params = parsed->find("params")) {
      if (const json::Value* request = params->find("requestId")) out.cancels = request->as_i64();
    }
  }
  return out;
}

struct State : std::enable_shared_from_this<State> {
  State(std::shared_ptr<http::HttpClient> client, HttpTransportSettings settings,
        boost::asio::any_io_executor executor, Sender<std::string> incoming)
      : client(std::move(client)), settings(std::move(settings)), executor(std::move(executor)),
        incoming(std::move(incoming)) {}

  const std::shared_ptr<http::HttpClient> client;
  const HttpTransportSettings settings;
  const boost::asio::any_io_executor executor;
  const Sender<std::string> incoming;
  const CancellationToken closing;

  std::mutex mutex;  // guards everything below
  std::optional<std::string> session_id;
  std::optional<std::string> protocol_version;
  std::map<std::int64_t, CancellationToken> requests;  // request id -> its POST's abort
  std::optional<McpError> end;
  std::function<void(std::int64_t, McpError)> on_failure;
  bool stream_started = false;

  void finish(McpError reason) {
    {
      std::lock_guard lock(mutex);
      if (!end) end = std::move(reason);
    }
    closing.cancel();
  }

  McpError end_error() {
    std::lock_guard lock(mutex);
    return end ? *end : closed_error("the MCP connection is closed");
  }

  // The request's lines: the protocol's own, the credential, then the
  // configured headers.
  Task<Result<std::vector<http::HeaderLine>>> header_lines(std::string accept) {
    std::vector<http::HeaderLine> lines;
    lines.push_back({"Accept", std::move(accept)});
    {
      std::lock_guard lock(mutex);
      if (protocol_version) lines.push_back({"MCP-Protocol-Version", *protocol_version});
      if (session_id) lines.push_back({"Mcp-Session-Id", *session_id});
    }
    if (settings.tokens) {
      auto token = co_await settings.tokens->current();
      if (!token) co_return std::move(token).error();
      lines.push_back({"Authorization", "Bearer " + *token});
    }
    for (const http::HeaderLine& line : settings.headers) lines.push_back(line);
    co_return lines;
  }

  void fail_request(std::int64_t id, McpError error) {
    std::function<void(std::int64_t, McpError)> handler;
    {
      std::lock_guard lock(mutex);
      requests.erase(id);
      handler = on_failure;
    }
    if (handler) handler(id, std::move(error));
  }

  Task<bool> deliver(std::string message) {
    auto sent = co_await race(incoming.send(std::move(message)), closing.cancelled());
    co_return sent.index() == 0 && std::get<0>(sent).ok();
  }

  void remember_protocol_version(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) return;
    const json::Value* result = parsed->find("result");
    const json::Value* version = result ? result->find("protocolVersion") : nullptr;
    if (version == nullptr || !version->is_string()) return;
    std::lock_guard lock(mutex);
    protocol_version = version->as_string();
  }

  // Reads a JSON body whole, within the message bound.
  Task<McpResult<std::string>> read_body(http::HttpResponse& response, const CancellationToken& abort) {
    std::string body;
    for (;;) {
      auto chunk = co_await response.read_chunk(abort);
      if (!chunk) co_return http_client_error(chunk.error().message());
      if (!*chunk) co_return body;
      if (body.size() + (*chunk)->size() > kMaxMessageBytes) co_return protocol_error(oversized_body_text());
      body += **chunk;
    }
  }

  // Where a stream left off, so that it can be picked up again: the last
  // event id and the server's `retry`; for a request's stream, whether its
  // answer came.
  struct Resume {
    std::optional<std::string> last_id;
    std::optional<Clock::Duration> reopen;
    bool awaiting_answer = false;
    bool answered = false;
    std::size_t events = 0;
  };

  Clock::Duration reopen_pause(const Resume& resume) const {
    return std::min(resume.reopen.value_or(settings.default_reopen), Clock::Duration(kMaxReopenPause));
  }

  // Hands over the messages of an event stream until it ends, keeping its
  // place in `resume`.
  Task<std::optional<McpError>> read_events(http::HttpResponse& response, const CancellationToken& abort,
                                            Resume& resume, bool answers_initialize) {
    sse::SseReader reader(sse::SseFields::all, kMaxMessageBytes);
    for (;;) {
      auto chunk = co_await response.read_chunk(abort);
      if (!chunk) co_return http_client_error(chunk.error().message());
      if (!*chunk) co_return std::nullopt;
      for (const sse::SseEvent& event : reader.push(**chunk)) {
        ++resume.events;
        if (event.id) resume.last_id = *event.id;
        if (event.retry) resume.reopen = std::chrono::milliseconds(*event.retry);
        if (event.data.empty() || (event.event && *event.event != "message")) continue;
        if (resume.awaiting_answer && !resume.answered) resume.answered = is_answer(event.data);
        if (answers_initialize) remember_protocol_version(event.data);
        std::string data = event.data;
        if (!co_await deliver(std::move(data))) co_return std::nullopt;
      }
      if (reader.overflowed()) co_return protocol_error(oversized_body_text());
    }
  }

  // Opens the server's stream again after where `resume` left it.
  Task<McpResult<std::unique_ptr<http::HttpResponse>>> reopen_stream(const Resume& resume,
                                                                     const CancellationToken& abort) {
    auto lines = co_await header_lines("text/event-stream");
    if (!lines) co_return transport_error(lines.error().message(), TransportCause{});
    if (resume.last_id) lines->push_back({"Last-Event-ID", *resume.last_id});
    http::HttpRequest request;
    request.url = settings.endpoint;
    request.headers = std::move(*lines);
    auto response = co_await client->send(std::move(request), abort);
    if (!response) co_return http_client_error(response.error().message());
    const http::ResponseHead& head = (*response)->head();
    if (head.status < 200 || head.status > 299)
      co_return http_status_error(head.status, head.header("www-authenticate"));
    if (!text::ascii_lowered(head.header("content-type").value_or("")).starts_with("text/event-stream"))
      co_return protocol_error("the MCP server reopened its stream with something other than an event stream");
    co_return std::move(*response);
  }

  // A request's event stream, picked up again with its last event id each
  // time it ends or breaks before the answer, a bounded number of times in a
  // row without a new event.
  Task<std::optional<McpError>> read_answer_stream(http::HttpResponse& first, const CancellationToken& abort,
                                                   bool answers_initialize) {
    Resume resume;
    resume.awaiting_answer = true;
    auto failed = co_await read_events(first, abort, resume, answers_initialize);
    std::size_t idle_tries = 0;
    for (;;) {
      if (resume.answered || abort.is_cancelled() || closing.is_cancelled()) co_return std::nullopt;
      if (failed && failed->kind != McpErrorKind::transport) co_return failed;
      if (!resume.last_id) {
        if (failed) co_return failed;
        co_return protocol_error("the MCP server's event stream ended before its answer");
      }
      if (idle_tries == kMaxResumeTries)
        co_return protocol_error("the MCP server's event stream ended before its answer, and " +
                                 std::to_string(kMaxResumeTries) + " tries to pick it up again brought nothing");
      ++idle_tries;
      co_await race(sleep_for(reopen_pause(resume)), abort.cancelled());
      if (abort.is_cancelled()) co_return std::nullopt;
      const std::size_t seen = resume.events;
      auto reopened = co_await reopen_stream(resume, abort);
      if (!reopened) {
        failed = std::move(reopened).error();
        if (is_refusal(*failed)) co_return failed;
        continue;
      }
      failed = co_await read_events(**reopened, abort, resume, answers_initialize);
      if (resume.events != seen) idle_tries = 0;
    }
  }

  // One POST and whatever its answer carries; an error when it failed.
  Task<std::optional<McpError>> post(std::string message, Outgoing outgoing, CancellationToken abort) {
    bool renewed = false;
    for (;;) {
      auto lines = co_await header_lines("application/json, text/event-stream");
      if (!lines) co_return transport_error(lines.error().message(), TransportCause{});
      http::HttpRequest request;
      request.method = "POST";
      request.url = settings.endpoint;
      request.headers = std::move(*lines);
      request.headers.insert(request.headers.begin() + 1, http::HeaderLine{"Content-Type", "application/json"});
      request.body = message;
      request.timeout = settings.post_limit;
      bool sent_session = false;
      for (const http::HeaderLine& line : request.headers) sent_session |= line.name == "Mcp-Session-Id";
      auto response = co_await client->send(std::move(request), abort);
      if (!response) co_return http_client_error(response.error().message());
      const http::ResponseHead& head = (*response)->head();
      if (head.status == 401 && settings.tokens && !renewed) {
        std::string rejected;
        if (auto token = co_await settings.tokens->current()) rejected = std::move(*token);
        if (co_await settings.tokens->renew(std::move(rejected))) {
          renewed = true;
          continue;
        }
      }
      if (head.status == 404 && sent_session) {
        finish(closed_error("the MCP server ended the session"));
        co_return closed_error("the MCP server ended the session");
      }
      if (head.status < 200 || head.status > 299)
        co_return http_status_error(head.status, head.header("www-authenticate"));
      if (outgoing.is_initialize) {
        if (auto session = head.header("mcp-session-id")) {
          std::lock_guard lock(mutex);
          session_id = std::string(*session);
        }
      }
      const std::string type = text::ascii_lowered(head.header("content-type").value_or(""));
      if (type.starts_with("text/event-stream")) {
        if (!outgoing.id) {
          Resume ignored;
          co_return co_await read_events(**response, abort, ignored, false);
        }
        co_return co_await read_answer_stream(**response, abort, outgoing.is_initialize);
      }
      if (type.starts_with("application/json")) {
        auto body = co_await read_body(**response, abort);
        if (!body) co_return std::move(body).error();
        if (body->find_first_not_of(" \t\r\n") == std::string::npos) co_return std::nullopt;
        if (outgoing.is_initialize) remember_protocol_version(*body);
        co_await deliver(std::move(*body));
        co_return std::nullopt;
      }
      if (outgoing.id && head.status != 202)
        co_return protocol_error("the MCP server answered with neither JSON nor an event stream");
      // Read to its end (an accepted notification's is empty), so the
      // connection can carry the next request.
      co_await read_body(**response, abort);
      co_return std::nullopt;
    }
  }

  // The server's own stream, reopened where it left off for as long as the
  // transport lives: a server or proxy may end an idle stream any number of
  // times, and a notification after the tenth such end must still come.
  // Only a reopen that fails on the way backs off, doubling its pause up to
  // the bound; a server without a stream answers 405 and gets no more GETs.
  Task<void> listen() {
    Resume resume;
    std::size_t failed_tries = 0;
    while (!closing.is_cancelled()) {
      CancellationToken abort = closing.child();
      auto response = co_await reopen_stream(resume, abort);
      if (!response) {
        if (is_refusal(response.error())) {
          log::debug(kLogTarget, "the MCP server offers no stream of its own", {{"error", response.error().text()}});
          co_return;
        }
        ++failed_tries;
        log::debug(kLogTarget, "the MCP server's stream could not be reopened",
                   {{"error", response.error().text()}, {"tries", std::to_string(failed_tries)}});
      } else {
        failed_tries = 0;
        if (auto failed = co_await read_events(**response, abort, resume, false))
          log::debug(kLogTarget, "the MCP server's stream broke off", {{"error", failed->text()}});
      }
      if (closing.is_cancelled()) co_return;
      co_await race(sleep_for(listen_pause(resume, failed_tries)), closing.cancelled());
    }
  }

  Clock::Duration listen_pause(const Resume& resume, std::size_t failed_tries) const {
    Clock::Duration pause = std::max(reopen_pause(resume), Clock::Duration(kMinListenPause));
    for (std::size_t i = 0; i < failed_tries && pause < kMaxReopenPause; ++i) pause *= 2;
    return std::min(pause, Clock::Duration(kMaxReopenPause));
  }

  static Task<void> run_request(std::shared_ptr<State> self, std::string message, Outgoing outgoing,
                                CancellationToken abort) {
    auto failed = co_await self->post(std::move(message), outgoing, std::move(abort));
    if (failed) {
      self->fail_request(*outgoing.id, std::move(*failed));
    } else {
      std::lock_guard lock(self->mutex);
      self->requests.erase(*outgoing.id);
    }
  }

  void start_stream() {
    {
      std::lock_guard lock(mutex);
      if (stream_started) return;
      stream_started = true;
    }
    spawn_detached(executor, [](std::shared_ptr<State> self) -> Task<void> { co_await self->listen(); }(shared_from_this()));
  }

  void abort_request(std::int64_t id) {
    std::lock_guard lock(mutex);
    if (auto found = requests.find(id); found != requests.end()) found->second.cancel();
  }

  // Ends the session at the server; the transport is already closed.
  Task<void> end_session() {
    std::optional<std::string> session;
    {
      std::lock_guard lock(mutex);
      session = session_id;
    }
    if (!session) co_return;
    auto lines = co_await header_lines("application/json, text/event-stream");
    if (!lines) co_return;
    http::HttpRequest request;
    request.method = "DELETE";
    request.url = settings.endpoint;
    request.headers = std::move(*lines);
    request.timeout = kDeleteLimit;
    CancellationToken abort;
    auto response = co_await client->send(std::move(request), abort);
    if (!response) log::debug(kLogTarget, "ending an MCP session failed", {{"error", response.error().message()}});
  }
};

class HttpTransport final : public McpTransport {
 public:
  HttpTransport(std::shared_ptr<State> state, Receiver<std::string> incoming)
      : state_(std::move(state)), incoming_(std::move(incoming)) {}
  ~HttpTransport() override { close(); }

  Task<std::optional<McpError>> send(std::string message) override {
    std::shared_ptr<State> state = state_;
    if (state->closing.is_cancelled()) co_return state->end_error();
    if (message.size() > kMaxMessageBytes) co_return protocol_error(oversized_body_text());
    Outgoing outgoing = read_outgoing(message);
    CancellationToken abort = state->closing.child();
    if (outgoing.id && !outgoing.is_initialize) {
      {
        std::lock_guard lock(state->mutex);
        state->requests.insert_or_assign(*outgoing.id, abort);
      }
      // Answers may take as long as the request's own limit: the POST runs
      // on its own so that other requests go out meanwhile.
      spawn_detached(state->executor, State::run_request(state, std::move(message), outgoing, std::move(abort)));
      co_return std::nullopt;
    }
    auto failed = co_await state->post(std::move(message), outgoing, std::move(abort));
    if (failed) co_return failed;
    if (outgoing.cancels) state->abort_request(*outgoing.cancels);
    if (outgoing.is_initialized) state->start_stream();
    co_return std::nullopt;
  }

  Task<McpResult<std::string>> receive() override {
    std::shared_ptr<State> state = state_;
    if (!state->closing.is_cancelled()) {
      auto next = co_await race(incoming_.receive(), state->closing.cancelled());
      if (next.index() == 0 && std::get<0>(next)) co_return std::move(*std::get<0>(next));
    }
    co_return state->end_error();
  }

  void close() override {
    if (closed_.exchange(true)) return;
    state_->finish(closed_error("the MCP connection was closed"));
    spawn_detached(state_->executor,
                   [](std::shared_ptr<State> self) -> Task<void> { co_await self->end_session(); }(state_));
  }

  void on_request_failure(std::function<void(std::int64_t, McpError)> handler) override {
    std::lock_guard lock(state_->mutex);
    state_->on_failure = std::move(handler);
  }

 private:
  std::shared_ptr<State> state_;
  Receiver<std::string> incoming_;
  std::atomic<bool> closed_{false};
};

}  // namespace

McpError http_status_error(std::uint16_t status, std::optional<std::string_view> challenge) {
  std::string text = http::describe_status(status);
  TransportCause cause{.kind = TransportCauseKind::http_status, .text = {}, .status = status, .challenge = {}};
  if (status == 401) {
    cause.kind = TransportCauseKind::auth_required;
    cause.challenge = std::string(challenge.value_or(""));
  } else if (status == 403 && challenge && challenge->find("insufficient_scope") != std::string_view::npos) {
    cause.kind = TransportCauseKind::insufficient_scope;
    cause.challenge = std::string(*challenge);
  }
  if (cause.kind != TransportCauseKind::http_status && !cause.challenge.empty()) text += ": " + cause.challenge;
  return transport_error(std::move(text), std::move(cause));
}

McpError http_client_error(const std::string& text) {
  const std::string lowered = text::lower_full(text);
  TransportCause cause;
  if (lowered.find("timed out") != std::string::npos || lowered.find("timeout") != std::string::npos) {
    cause.kind = TransportCauseKind::time_out;
  } else if (lowered.find("connect") != std::string::npos || lowered.find("resolve") != std::string::npos) {
    cause.kind = TransportCauseKind::connect_failure;
  }
  return transport_error(text, std::move(cause));
}

Task<std::unique_ptr<McpTransport>> http_transport(std::shared_ptr<http::HttpClient> client,
                                                   HttpTransportSettings settings) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto [sender, receiver] = channel<std::string>(kIncomingCapacity);
  auto state = std::make_shared<State>(std::move(client), std::move(settings), executor, std::move(sender));
  co_return std::make_unique<HttpTransport>(std::move(state), std::move(receiver));
}

}  // namespace zelto::mcp
