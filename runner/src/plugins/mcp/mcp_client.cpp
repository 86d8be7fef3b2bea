/*
 * Speaks JSON-RPC 2.0 over one transport for many requests at once: each outgoing request gets a
 * number and a one-shot channel, and a single reader task matches incoming answers to them. A
 * shared core holds the transport, the waiting requests and their deadlines; the client, its
 * requests and the background tasks all work on it. An answer, a time limit, a caller's stop, a
 * failed transfer and the end of the connection compete to take a request out of the waiting
 * table, and the one that succeeds decides its outcome. Connecting performs the initialize
 * handshake before the client is handed out.
 */
#include "runner/src/plugins/mcp/mcp_client.hpp"

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/this_coro.hpp>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/known_secrets.hpp"

namespace zelto::mcp {
namespace {

constexpr std::string_view kLogTarget = "zelto::mcp";
// What a server may name in its initialize answer. It need not be the version that was offered: a
// server that answers "2024-11-05" is accepted.
constexpr std::array<std::string_view, 3> kAcceptedVersions = {"2025-06-18", "2025-03-26", "2024-11-05"};
constexpr std::int64_t kMethodNotFound = -32601;

using Answer = McpResult<json::Value>;

json::Object envelope() { return json::Object{{"jsonrpc", json::Value("2.0")}}; }

McpError timed_out_error() {
  return McpError{.kind = McpErrorKind::timed_out, .message = std::string(kTimedOutReason), .code = {}, .causes = {}};
}

McpError cancelled_error() {
  return McpError{.kind = McpErrorKind::cancelled, .message = "the request was cancelled", .code = {}, .causes = {}};
}

// `now` + `limit`, saturating: a huge limit stands for "forever".
Clock::TimePoint deadline_after(Clock::TimePoint now, Clock::Duration limit) {
  // Compared by subtraction, because `now + limit` could overflow before any check on the sum.
  // With a limit of Duration::max() and a clock at 5 s, max - now is smaller than the limit, so
  // the deadline becomes max().
  return limit >= Clock::TimePoint::max() - now ? Clock::TimePoint::max() : now + limit;
}

}  // namespace

bool is_supported_protocol_version(std::string_view version) {
  for (std::string_view accepted : kAcceptedVersions)
    if (version == accepted) return true;
  return false;
}

namespace {
// Declared ahead of the core, which starts it, while its body needs the complete core.
Task<void> run_request_timer(std::weak_ptr<McpClient::Core> weak, Clock::TimePoint wake);
}  // namespace

// Lives as long as anyone holds it: the client, an unfinished Request, the reader task or a send
// in the background. Timers and callbacks kept elsewhere hold it weakly, so they don't prolong its
// life.
struct McpClient::Core : std::enable_shared_from_this<McpClient::Core> {
  Core(std::unique_ptr<McpTransport> transport, NotificationHandler handler, boost::asio::any_io_executor executor)
      : transport(std::move(transport)), handler(std::move(handler)), executor(std::move(executor)) {}

  const std::unique_ptr<McpTransport> transport;
  const NotificationHandler handler;
  const boost::asio::any_io_executor executor;
  // Keeps each message whole on the transport.
  AsyncMutex send_lock;
  // Counts up from 0 and never goes back, so a late answer to a request that was given up cannot
  // be taken for the answer to a newer one.
  std::atomic<std::int64_t> next_id{0};
  // Mirrors whether `end_error` is set, so that is_running() needs no lock.
  std::atomic<bool> ended{false};
  // Answers to the server's own requests not yet handed to the transport.
  std::atomic<std::size_t> answers_in_flight{0};
  std::atomic<bool> warned_of_unread_answers{false};

  // The time limits of the requests in flight, earliest first.
  using Deadlines = std::multimap<Clock::TimePoint, std::int64_t>;

  // The iterator lets take_pending remove the deadline without a search; a multimap keeps it valid
  // while other entries come and go. It is empty for a request without a limit or not sent yet.
  struct Pending {
    OneshotSender<Answer> sender;
    std::optional<Deadlines::iterator> deadline{};
    std::string timed_out_reason{};
  };

  std::mutex mutex;  // guards the four below
  std::unordered_map<std::int64_t, Pending> pending;
  // Set once, by the first finish(). From then on begin_request adds nothing to `pending`.
  std::optional<McpError> end_error;
  Deadlines deadlines;
  // When each timer task wakes. The earliest wakes no later than the
  // earliest deadline, so one timer serves every request of the client.
  std::multiset<Clock::TimePoint> timers;

  // The text is built before the lock is taken, and the guard lives in the coroutine until the
  // transport's send returns, so a second message waits for the first to be handed over
  // completely.
  Task<std::optional<McpError>> send(json::Object message) {
    std::string text = json::write_compact(json::Value(std::move(message)));
    // Taken without a wait when free: most sends find it so.
    std::optional<AsyncMutexGuard> guard = send_lock.try_lock();
    if (!guard) {
      AsyncMutexGuard waited = co_await send_lock.lock();
      guard.emplace(std::move(waited));
    }
    co_return co_await transport->send(std::move(text));
  }

  Task<std::optional<McpError>> notify(std::string method, json::Value params) {
    json::Object message = envelope();
    message.set("method", json::Value(std::move(method)));
    if (!params.is_null()) message.set("params", std::move(params));
    co_return co_await send(std::move(message));
  }

  Task<void> tell_cancelled(std::int64_t id, std::string reason) {
    json::Value params(json::Object{{"requestId", json::Value(id)}, {"reason", json::Value(std::move(reason))}});
    std::string method = "notifications/cancelled";
    co_await notify(std::move(method), std::move(params));
  }

  // Drops the waiting request (its wait ends as cancelled) and tells the
  // server.
  Task<void> cancel(std::int64_t id, std::string reason) {
    // The returned sender is dropped at once. That closes the channel without a value, which
    // Request::send reads as a cancellation.
    take_pending(id);
    co_await tell_cancelled(id, std::move(reason));
  }

  // Ends a request the client gave up on: the server is told first, then
  // the waiting request gets `error`.
  static Task<void> give_up(std::shared_ptr<Core> self, std::int64_t id, std::string reason,
                            OneshotSender<Answer> sender, McpError error) {
    // The core and the sender are parameters so that the coroutine owns them while the message
    // goes out. The waiting caller therefore resumes only after this send has ended, whether it
    // succeeded or not.
    co_await self->tell_cancelled(id, std::move(reason));
    sender.send(std::move(error));
  }

  // The caller's stop came: called on the thread that cancelled it.
  void stop_request(std::int64_t id, std::string reason) {
    // Taking the sender settles the race with an answer or the timer: whoever comes second finds
    // nothing and does nothing, so the server gets no cancellation for a request already settled.
    std::optional<OneshotSender<Answer>> sender = take_pending(id);
    if (!sender) return;  // answered or ended already
    spawn_detached(executor, give_up(shared_from_this(), id, std::move(reason), std::move(*sender), cancelled_error()));
  }

  // Puts request `id` under a time limit: from then on, until it is
  // answered, the client's timer ends it at `deadline`.
  void limit_request(std::int64_t id, Clock::TimePoint deadline, std::string reason) {
    bool start_timer = false;
    {
      std::lock_guard lock(mutex);
      auto found = pending.find(id);
      // The request may have been cancelled, or the client ended, between begin_request and its
      // send. A deadline entered now would have no request behind it, which expire_due relies on
      // never happening.
      if (found == pending.end()) return;
      found->second.deadline = deadlines.emplace(deadline, id);
      found->second.timed_out_reason = std::move(reason);
      // A new timer is needed only if none wakes early enough. With one set for 10 s, a request
      // due at 30 s adds none, while one due at 5 s starts a second timer.
      if (timers.empty() || deadline < *timers.begin()) {
        timers.insert(deadline);
        start_timer = true;
      }
    }
    if (start_timer) spawn_detached(executor, run_request_timer(weak_from_this(), deadline));
  }

  // The timer that was to wake at `wake` woke: ends every request whose
  // deadline has passed, and gives when the timer wakes next, if it still
  // is the one that must.
  std::optional<Clock::TimePoint> expire_due(Clock::TimePoint wake) {
    // Collected under the mutex and dealt with after it is released, since giving up a request
    // sends a message.
    struct Expired {
      std::int64_t id;
      OneshotSender<Answer> sender;
      std::string reason;
    };
    std::vector<Expired> expired;
    std::optional<Clock::TimePoint> next;
    const Clock::TimePoint now = clock_of(executor).now();
    {
      std::lock_guard lock(mutex);
      // Erased by iterator, so that only this timer's entry goes when several timers share the
      // same time.
      if (auto mine = timers.find(wake); mine != timers.end()) timers.erase(mine);
      // `found` needs no check: a deadline and its pending entry are removed under the same lock
      // everywhere, so each deadline still listed has its request.
      while (!deadlines.empty() && deadlines.begin()->first <= now) {
        const std::int64_t id = deadlines.begin()->second;
        deadlines.erase(deadlines.begin());
        auto found = pending.find(id);
        expired.push_back(Expired{id, std::move(found->second.sender), std::move(found->second.timed_out_reason)});
        pending.erase(found);
      }
      if (!deadlines.empty()) {
        const Clock::TimePoint earliest = deadlines.begin()->first;
        // Requests answered early leave their timer running. If one due at 10 s is answered and
        // another is due at 30 s, the timer wakes at 10, ends nothing and is set again for 30. If
        // another timer already wakes by then, this one ends.
        if (timers.empty() || earliest < *timers.begin()) {
          timers.insert(earliest);
          next = earliest;
        }
      }
    }
    for (Expired& request : expired) {
      // Each goes out as a task of its own, so the timer goes back to sleep without waiting for
      // the transport.
      spawn_detached(executor, give_up(shared_from_this(), request.id, std::move(request.reason),
                                       std::move(request.sender), timed_out_error()));
    }
    return next;
  }

  // Fails every pending request and refuses new ones; the first reason
  // holds.
  void finish(McpError reason) {
    // The table is emptied under the mutex and its senders are used outside it, so a resumed
    // caller can enter the core again without meeting a held lock.
    std::unordered_map<std::int64_t, Pending> failed;
    {
      std::lock_guard lock(mutex);
      // Only the message of `reason` is carried over; its kind, code and causes are not.
      if (!end_error) end_error = closed_error(reason.message);
      ended.store(true, std::memory_order_release);
      failed.swap(pending);
      // This leaves the iterators in `failed` dangling. Nothing below may use them, and the loop
      // touches only the senders.
      deadlines.clear();
    }
    // Closing may make the reader's receive fail, which brings it here a second time; that call
    // finds `end_error` set and no requests left.
    transport->close();
    for (auto& [id, request] : failed) request.sender.send(*end_error);
  }

  std::optional<McpError> end_reason() {
    std::lock_guard lock(mutex);
    return end_error;
  }

  // The one way to settle a single request outside the timer and finish(): it removes the entry
  // and its deadline together and hands the sender to one caller only. Nothing comes back for an
  // id that is unknown or already settled.
  std::optional<OneshotSender<Answer>> take_pending(std::int64_t id) {
    std::lock_guard lock(mutex);
    auto found = pending.find(id);
    if (found == pending.end()) return std::nullopt;
    OneshotSender<Answer> sender = std::move(found->second.sender);
    if (found->second.deadline) deadlines.erase(*found->second.deadline);
    pending.erase(found);
    return sender;
  }

  void answer(const json::Value& message) {
    const json::Value* id = message.find("id");
    std::optional<std::int64_t> number = id ? id->as_i64() : std::nullopt;
    // An id that is missing or no integer matches nothing, since the ids sent are integers.
    // Answers that arrive after a time-out or a stop end here too.
    std::optional<OneshotSender<Answer>> sender = number ? take_pending(*number) : std::nullopt;
    if (!sender) {
      log::debug(kLogTarget, "dropped an answer to no waiting request");
      return;
    }
    // Tested first, so an answer that carries both an error and a result counts as failed.
    if (const json::Value* error = message.find("error"); error != nullptr) {
      McpError failure{.kind = McpErrorKind::json_rpc, .message = {}, .code = {}, .causes = {}};
      const json::Value* code = error->find("code");
      const json::Value* said = error->find("message");
      failure.code = code ? code->as_i64() : std::nullopt;
      // A missing or unusable code becomes 0, so a JSON-RPC failure has a code whatever the server
      // sent.
      if (!failure.code) failure.code = 0;
      // The text goes to the model and the log: a server may echo a secret in it.
      failure.message =
          said && said->is_string() ? text::scrub_outside_text(said->as_string()) : std::string("(no message)");
      sender->send(std::move(failure));
      return;
    }
    const json::Value* result = message.find("result");
    sender->send(result ? *result : json::Value());
  }

  void serve_request(const std::string& method, const json::Value& id) {
    // A server that sends requests and never reads the answers would queue
    // one answer per request without end: past the bound they are dropped,
    // and the server, which is not listening, misses nothing it would read.
    if (answers_in_flight.fetch_add(1, std::memory_order_acq_rel) >= kServerAnswersInFlight) {
      answers_in_flight.fetch_sub(1, std::memory_order_acq_rel);
      if (!warned_of_unread_answers.exchange(true, std::memory_order_acq_rel))
        log::warn(kLogTarget, kUnreadAnswersText, {{"bound", kServerAnswersInFlight}});
      return;
    }
    json::Object reply = envelope();
    reply.set("id", id);
    // connect announces no capabilities, so ping is the one request served and the rest are told
    // that the method is unknown.
    if (method == "ping") {
      reply.set("result", json::Value(json::Object{}));
    } else {
      reply.set("error", json::Value(json::Object{{"code", json::Value(kMethodNotFound)},
                                                  {"message", json::Value("Method not found")}}));
    }
    // Everything is passed as parameters rather than captured: the lambda object is gone once the
    // task starts running on its own, while parameters live in the coroutine. The count drops
    // after the send ends, even a failed one.
    spawn_detached(executor, [](std::shared_ptr<Core> self, json::Object reply) -> Task<void> {
      co_await self->send(std::move(reply));
      self->answers_in_flight.fetch_sub(1, std::memory_order_acq_rel);
    }(shared_from_this(), std::move(reply)));
  }

  void dispatch_one(const json::Value& message) {
    const json::Value* version = message.find("jsonrpc");
    if (version == nullptr || !version->is_string() || version->as_string() != "2.0") {
      log::debug(kLogTarget, "skipped a message that is not JSON-RPC 2.0");
      return;
    }
    const json::Value* method = message.find("method");
    const json::Value* id = message.find("id");
    // The method is looked at before the result or error, because a server's request has an id
    // just as an answer does. One whose id is neither a string nor an integer, such as null, is
    // ignored without a reply.
    if (method != nullptr && method->is_string()) {
      if (id != nullptr && (id->is_string() || id->is_integer())) {
        serve_request(method->as_string(), *id);
      } else if (id == nullptr) {
        const json::Value* params = message.find("params");
        // Runs inside the reader task, so the next message is not read until the handler returns.
        // Absent params reach it as null.
        if (handler) handler(method->as_string(), params ? *params : json::Value());
      }
      return;
    }
    if (id != nullptr && (message.find("result") != nullptr || message.find("error") != nullptr)) {
      answer(message);
      return;
    }
    log::debug(kLogTarget, "skipped a message that is not JSON-RPC 2.0");
  }

  // A message that cannot be parsed is skipped and the connection goes on. Only its size is
  // logged, not its text. A batch array is handled element by element, in order.
  void dispatch(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
      log::debug(kLogTarget, "skipped a line that is not JSON", {{"bytes", text.size()}});
      return;
    }
    if (parsed->is_array()) {
      for (const json::Value& message : parsed->as_array()) dispatch_one(message);
    } else {
      dispatch_one(*parsed);
    }
  }
};

namespace {

// A timer of the client: sleeps until `wake`, ends the requests whose
// time is up, and sleeps again while it is the earliest timer. It holds
// the client only while awake.
Task<void> run_request_timer(std::weak_ptr<McpClient::Core> weak, Clock::TimePoint wake) {
  for (;;) {
    co_await sleep_until(wake);
    std::shared_ptr<McpClient::Core> core = weak.lock();
    // The client is gone, and with it every request this timer could end.
    if (!core) co_return;
    std::optional<Clock::TimePoint> next = core->expire_due(wake);
    if (!next) co_return;
    wake = *next;
  }
}

// The only caller of the transport's receive, started once by connect. It owns the core until
// receive fails, so the core is not released before the transport is closed or breaks.
Task<void> read_messages(std::shared_ptr<McpClient::Core> core) {
  for (;;) {
    auto message = co_await core->transport->receive();
    if (!message) {
      core->finish(std::move(message).error());
      co_return;
    }
    core->dispatch(*message);
  }
}

}  // namespace

// Dropping the core pointer would not be enough, because the reader task still holds the core;
// closing makes its receive fail and lets it go.
McpClient::~McpClient() { close(); }

Task<McpResult<std::shared_ptr<McpClient>>> McpClient::connect(std::unique_ptr<McpTransport> transport,
                                                               ClientInfo info, NotificationHandler handler) {
  auto executor = co_await boost::asio::this_coro::executor;
  auto core = std::make_shared<Core>(std::move(transport), std::move(handler), executor);
  // Set before the reader starts and the first request is sent, so no failure is missed. The
  // capture is weak because the core owns the transport, which stores this callback: a strong one
  // would keep both alive in a cycle.
  core->transport->on_request_failure([weak = std::weak_ptr<Core>(core)](std::int64_t id, McpError error) {
    if (auto strong = weak.lock()) {
      if (auto sender = strong->take_pending(id)) sender->send(std::move(error));
    }
  });
  spawn_detached(executor, read_messages(core));
  // Made before the handshake, so each early return below destroys it, and its destructor closes
  // the transport and stops the reader.
  std::shared_ptr<McpClient> client(new McpClient(core));

  json::Object params{
      {"protocolVersion", json::Value(kProtocolVersion)},
      {"capabilities", json::Value(json::Object{})},
      {"clientInfo", json::Value(json::Object{{"name", json::Value(info.name)}, {"version", json::Value(info.version)}})}};
  std::string method = "initialize";
  json::Value initialize(std::move(params));
  auto answer = co_await client->request(std::move(method), std::move(initialize));
  if (!answer) co_return std::move(answer).error();
  const json::Value& result = *answer;
  const json::Value* version = result.find("protocolVersion");
  if (version == nullptr || !version->is_string())
    co_return protocol_error("the MCP server's initialize answer names no protocol version");
  if (!is_supported_protocol_version(version->as_string()))
    co_return protocol_error("the MCP server speaks protocol version " + version->as_string() +
                             ", which this client does not");

  InitializeResult& server = client->server_;
  server.protocol_version = version->as_string();
  if (const json::Value* instructions = result.find("instructions"); instructions && instructions->is_string())
    server.instructions = instructions->as_string();
  if (const json::Value* capabilities = result.find("capabilities"); capabilities && capabilities->is_object()) {
    server.capabilities = *capabilities;
    // Presence alone counts: an empty "resources" object means that the server has them.
    server.has_resources = capabilities->find("resources") != nullptr;
  }
  if (const json::Value* server_info = result.find("serverInfo")) server.server_info = *server_info;

  std::string initialized = "notifications/initialized";
  json::Value no_params;
  // Sent before the client is handed out, so no caller's request can precede it. With the HTTP
  // transport it also opens the server's own stream.
  if (auto failed = co_await client->notify(std::move(initialized), std::move(no_params)))
    co_return std::move(*failed);
  co_return client;
}

// Held by a Request from its start until send takes it; an empty pointer therefore marks a request
// already sent.
struct McpClient::Request::Waiting {
  OneshotReceiver<Answer> receiver;
  std::optional<McpError> refused;  // the client had ended before it began
};

McpClient::Request::Request(std::shared_ptr<Core> core, std::int64_t id, std::string method, json::Value params,
                            std::unique_ptr<Waiting> waiting)
    : core_(std::move(core)), id_(id), method_(std::move(method)), params_(std::move(params)),
      waiting_(std::move(waiting)) {}

// Defaulted here, where Waiting is complete. Moving leaves the old object's `core_` null, so its
// destructor does not withdraw the request that the new object now holds.
McpClient::Request::Request(Request&&) noexcept = default;

McpClient::Request::~Request() {
  // Withdraws a request that was begun but never sent, or abandoned while it waited. The server is
  // not told. After an answer there is nothing left to take.
  if (core_) core_->take_pending(id_);
}

McpClient::Request McpClient::begin_request(std::string method, json::Value params) {
  const std::int64_t id = core_->next_id.fetch_add(1, std::memory_order_relaxed);
  auto [sender, receiver] = oneshot<Answer>();
  auto waiting = std::make_unique<Request::Waiting>(Request::Waiting{std::move(receiver), std::nullopt});
  {
    // The end check and the registration share one lock with finish(). A request is therefore
    // either in the table that finish() empties or refused here, and none can slip between and
    // wait forever. Registering before the send also means that even an immediate answer finds its
    // request.
    std::lock_guard lock(core_->mutex);
    if (core_->end_error) {
      waiting->refused = *core_->end_error;
    } else {
      core_->pending.emplace(id, Core::Pending{std::move(sender)});
    }
  }
  return Request(core_, id, std::move(method), std::move(params), std::move(waiting));
}

Task<McpResult<json::Value>> McpClient::Request::send(RequestLimit limit) {
  // Copied out, as `waiting_` is below, so that nothing after the first wait reads the Request
  // itself.
  std::shared_ptr<Core> core = core_;
  const std::int64_t id = id_;
  if (!waiting_) co_return closed_error("the request was already sent");
  std::unique_ptr<Waiting> waiting = std::move(waiting_);
  if (waiting->refused) co_return *waiting->refused;
  // The limit runs from here, so a send that waits for the transport
  // counts against it.
  if (limit.limit) {
    const Clock::TimePoint deadline = deadline_after(clock_of(core->executor).now(), *limit.limit);
    core->limit_request(id, deadline, std::string(limit.timed_out_reason));
  }
  json::Object message = envelope();
  message.set("id", json::Value(id));
  message.set("method", json::Value(std::move(method_)));
  if (!params_.is_null()) message.set("params", std::move(params_));
  if (auto failed = co_await core->send(std::move(message))) {
    // No answer is expected any more, so the entry and its deadline must go; otherwise the timer
    // would later send a cancellation for a request that never went out.
    core->take_pending(id);
    // A client that ended first (its server closed its output before the
    // request went out) says why, not only that its transport is closed.
    co_return core->end_reason().value_or(std::move(*failed));
  }
  // Registered once the request is out, so the server's cancellation
  // always follows it.
  std::optional<CancellationCallback> stopping;
  // `stopping` is declared outside this block because the registration has to last through the
  // wait below.
  if (limit.stop) {
    auto on_stop = [weak = std::weak_ptr<Core>(core), id, reason = std::string(limit.stopped_reason)]() mutable {
      if (std::shared_ptr<Core> strong = weak.lock()) strong->stop_request(id, std::move(reason));
    };
    stopping.emplace(limit.stop->on_cancel(std::move(on_stop)));
  }
  // One wait: an answer, the timer, a stop and the end of the client all
  // come through the request's own channel.
  std::optional<Answer> answer = co_await waiting->receiver.receive();
  // An empty result means that the sender was dropped without a value, as cancel() does.
  if (!answer) co_return cancelled_error();
  co_return std::move(*answer);
}

Task<McpResult<json::Value>> McpClient::request(std::string method, json::Value params, RequestLimit limit) {
  Request pending = begin_request(std::move(method), std::move(params));
  // Awaited here rather than returned as a task: `pending` must stay alive in this coroutine,
  // since its destructor would withdraw the request.
  co_return co_await pending.send(limit);
}

Task<void> McpClient::cancel_request(std::int64_t id, std::string reason) { return core_->cancel(id, std::move(reason)); }

Task<std::optional<McpError>> McpClient::notify(std::string method, json::Value params) {
  return core_->notify(std::move(method), std::move(params));
}

namespace {

json::Value cursor_params(std::optional<std::string> cursor) {
  // Null makes the request leave out "params" altogether, which asks for the first page.
  if (!cursor) return json::Value();
  return json::Value(json::Object{{"cursor", json::Value(std::move(*cursor))}});
}

}  // namespace

Task<McpResult<json::Value>> McpClient::list_tools(std::optional<std::string> cursor, RequestLimit limit) {
  return request("tools/list", cursor_params(std::move(cursor)), limit);
}

Task<McpResult<json::Value>> McpClient::call_tool(std::string name, json::Value arguments, RequestLimit limit) {
  json::Object params{{"name", json::Value(std::move(name))}};
  // Null arguments are left out rather than sent as null.
  if (!arguments.is_null()) params.set("arguments", std::move(arguments));
  return request("tools/call", json::Value(std::move(params)), limit);
}

Task<McpResult<json::Value>> McpClient::list_resources(std::optional<std::string> cursor, RequestLimit limit) {
  return request("resources/list", cursor_params(std::move(cursor)), limit);
}

Task<McpResult<json::Value>> McpClient::list_resource_templates(std::optional<std::string> cursor,
                                                                RequestLimit limit) {
  return request("resources/templates/list", cursor_params(std::move(cursor)), limit);
}

Task<McpResult<json::Value>> McpClient::read_resource(std::string uri, RequestLimit limit) {
  return request("resources/read", json::Value(json::Object{{"uri", json::Value(std::move(uri))}}), limit);
}

// The acquire pairs with the release in finish(). True is only a snapshot: the connection may end
// right after, and a request begun then is refused with the reason.
bool McpClient::is_running() const { return !core_->ended.load(std::memory_order_acquire); }

// Can be called repeatedly and after the server ended the connection: the first reason is kept,
// and requests still waiting fail with it.
void McpClient::close() { core_->finish(closed_error("the MCP connection was closed")); }

}  // namespace zelto::mcp
