#include "runner/src/api/local_api/ws_connection.hpp"

#include <sodium.h>

#include <string>
#include <utility>
#include <variant>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include "base/src/base/async/broadcast.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/channel.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/semaphore.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/write.hpp"
#include "base/src/net/own_user_peer.hpp"
#include "base/src/net/peer_owner.hpp"
#include "runner/src/api/local_api/bounded_ws_read.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/api/local_api/ws_origin.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/records/roster/api_request.hpp"

namespace zelto::local_api {
namespace {

namespace beast = boost::beast;
namespace websocket = boost::beast::websocket;
constexpr auto as_result = boost::asio::as_tuple(boost::asio::use_awaitable);
constexpr std::string_view ws_log_target = "zelto::ws";

// Replies are one connection's own; event texts are shared with every
// other connection, so the queue holds shared, immutable texts.
using OutgoingText = std::shared_ptr<const std::string>;
using OutgoingSender = Sender<OutgoingText>;

OutgoingText outgoing_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

std::string reply_text(json::RawJson id, MethodOutcome outcome) {
  roster::ApiReply reply{std::nullopt, std::move(id), std::nullopt};
  if (outcome) {
    reply.result = std::move(outcome).value();
  } else {
    reply.error = roster::ApiReplyError{outcome.error().message()};
  }
  return json::to_json(reply);
}

// One request task; its reply is dropped once the connection has ended.
// The slot is given back once the reply is queued (or dropped).
Task<void> answer_api_request(std::shared_ptr<app::App> app, std::shared_ptr<const MethodRegistry> methods,
                              roster::ApiRequest request, OutgoingSender out, SemaphorePermit slot) {
  MethodCall call{std::move(app), std::move(request.params), std::move(request.method)};
  MethodOutcome outcome = co_await dispatch_api_request(*methods, std::move(call));
  (void)co_await out.send(outgoing_text(reply_text(std::move(request.id), std::move(outcome))));
}

Task<void> forward_outgoing_frames(WsStream& socket, Receiver<OutgoingText>& queue) {
  for (;;) {
    std::optional<OutgoingText> text = co_await queue.receive();
    if (!text) co_return;
    // No text: serve is quitting. The close goes out after every frame
    // queued before it, and from this task alone, so it never meets
    // another write.
    if (!*text) {
      (void)co_await socket.async_close(websocket::close_reason(websocket::close_code::going_away, quitting_text),
                                        as_result);
      co_return;
    }
    socket.text(true);
    auto [error, written] = co_await socket.async_write(boost::asio::buffer(**text), as_result);
    if (error) co_return;
  }
}

// The chat this connection last said is on screen, if it said one.
struct WatchedHere {
  bool set = false;
  std::optional<std::string> chat_id;

  void note(const roster::ApiRequest& request) {
    if (request.method != "ui.watching") return;
    set = true;
    const json::Value* chat = request.params.find("chat_id");
    chat_id = chat != nullptr && chat->is_string() ? std::optional<std::string>(chat->as_string()) : std::nullopt;
  }
};

Task<void> read_requests(WsStream& socket, const std::shared_ptr<app::App>& app,
                         const std::shared_ptr<const MethodRegistry>& methods, const OutgoingSender& out,
                         WatchedHere& watched) {
  // The requests touch no socket: they run on any of the runtime's threads,
  // not on the connection's strand, so a slow one holds up no other.
  const auto executor = unserialised_executor(co_await boost::asio::this_coro::executor);
  const Semaphore slots(max_requests_in_flight);
  beast::flat_buffer buffer;
  for (;;) {
    // No slot, no read: the client's frames wait in the socket, and TCP
    // holds the client back.
    SemaphorePermit slot = co_await slots.acquire();
    buffer.clear();
    const BoundedRead read = co_await read_bounded_message(socket, buffer);
    if (read.error) {
      if (read.refused) log::warn(ws_log_target, "closed a client past a limit", {{"limit", *read.refused}});
      co_return;
    }
    // Binary frames carry nothing for us; pings and pongs never reach here.
    if (!socket.got_text()) continue;
    auto request = roster::read_api_request(std::string_view(static_cast<const char*>(buffer.cdata().data()),
                                                             buffer.cdata().size()));
    // A request may carry a password (the SAP methods take one); once
    // parsed, the frame's bytes are of no further use.
    sodium_memzero(buffer.data().data(), buffer.data().size());
    if (!request) {
      (void)co_await out.send(outgoing_text(json::to_json(roster::bad_request_reply(request.error()))));
      continue;
    }
    watched.note(*request);
    spawn_detached(executor, answer_api_request(app, methods, std::move(request).value(), out, std::move(slot)));
  }
}

Task<void> forward_events(BroadcastReceiver<roster::SharedEvent>& events, const std::shared_ptr<app::App>& app,
                          roster::SharedSnapshot& lagged_snapshot, const OutgoingSender& out) {
  for (;;) {
    BroadcastItem<roster::SharedEvent> item = co_await events.receive();
    if (auto* event = std::get_if<roster::SharedEvent>(&item)) {
      // The last event of a quitting serve: it goes out as the close, after
      // every event before it. Ending here would end the connection before
      // the close is written, so the wait lasts until the writer ends it.
      if (!event->text) {
        const OutgoingText close;
        const CancellationToken never;
        if (co_await out.send(close)) co_await never.cancelled();
        co_return;
      }
      if (!(co_await out.send(event->text))) co_return;
    } else if (std::holds_alternative<Lagged>(item)) {
      // This client fell behind and lost events: the whole state instead,
      // shared with the other clients that fell behind with it.
      OutgoingText snapshot = co_await lagged_snapshot.take(app);
      if (!(co_await out.send(std::move(snapshot)))) co_return;
    } else {
      co_return;
    }
  }
}

// Whether the program at the other end runs as the serve's own user; the
// kernel's tables are read on the blocking pool.
Task<bool> is_own_users_client(beast::tcp_stream& stream, const LocalApi& api) {
  const std::optional<uid_t> owner = co_await net::connected_peer_owner(stream.socket(), api.client_owner);
  co_return net::is_own_user_peer(owner, api.own_uid, ws_log_target, foreign_client_text);
}

Task<void> refuse(beast::tcp_stream& stream, const UpgradeRequest& request, beast::http::status status) {
  beast::http::response<beast::http::string_body> response{status, request.version()};
  response.set(beast::http::field::content_type, "text/plain; charset=utf-8");
  response.body() = std::string(beast::http::obsolete_reason(status));
  response.keep_alive(false);
  response.prepare_payload();
  (void)co_await beast::http::async_write(stream, response, as_result);
  beast::error_code ignored;
  stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
}

}  // namespace

Task<void> upgrade_api_socket(beast::tcp_stream stream, UpgradeRequest request, std::shared_ptr<const LocalApi> api) {
  if (!has_allowed_origin_and_host(request)) {
    ZELTO_LOG_DEBUG(ws_log_target, "refused a WebSocket from another origin");
    co_await refuse(stream, request, beast::http::status::forbidden);
    co_return;
  }
  if (!co_await is_own_users_client(stream, *api)) {
    co_await refuse(stream, request, beast::http::status::forbidden);
    co_return;
  }
  stream.expires_never();
  WsStream socket(std::move(stream));
  socket.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  // A broken handshake gets the WebSocket layer's own 400 answer.
  auto [error] = co_await socket.async_accept(request, as_result);
  if (error) co_return;
  const OpenConnection counted(*api->open_connections);
  co_await serve_ws_connection(std::move(socket), api->app, api->methods, api->lagged_snapshot);
}

Task<void> serve_ws_connection(WsStream socket, std::shared_ptr<app::App> app,
                               std::shared_ptr<const MethodRegistry> methods,
                               std::shared_ptr<roster::SharedSnapshot> lagged_snapshot) {
  // The reader checks both limits itself, so that its close can say which
  // one was passed; the stream's own check would close without a word.
  socket.read_message_max(0);
  // Each reply and event is one frame, whatever its size.
  socket.auto_fragment(false);
  auto [out, queue] = channel<OutgoingText>(outgoing_queue_capacity);
  BroadcastReceiver<roster::SharedEvent> events = app->events.subscribe();
  WatchedHere watched;
  // Any of the three ending ends the connection: the others are cancelled.
  co_await race(forward_outgoing_frames(socket, queue), read_requests(socket, app, methods, out, watched),
                forward_events(events, app, *lagged_snapshot, out));
  // Replies of requests still running are dropped from here on.
  queue = Receiver<OutgoingText>();
  // Only the chat this connection put on screen leaves with it: a one-shot
  // command's connection coming and going leaves the user's screen alone.
  if (watched.set) {
    app->roster.watched_chat.with_lock([&](std::optional<std::string>& current) {
      if (current == watched.chat_id) current.reset();
    });
  }
  beast::error_code ignored;
  beast::get_lowest_layer(socket).socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ignored);
  beast::get_lowest_layer(socket).socket().close(ignored);
}

}  // namespace zelto::local_api
