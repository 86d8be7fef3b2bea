#include "runner/src/sap/tunnel/tunnel_requests.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/async/strand.hpp"
#include "base/src/base/base64.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/sap/reachability.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/sap/tunnel/tunnel_connection.hpp"
#include "runner/src/sap/tunnel/tunnel_reach.hpp"
#include "runner/src/sap/tunnel/tunnel_target.hpp"
#include "runner/src/sap/tunnel/tunnel_upstream.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::tunnel {
namespace {

// The longest base64url text (padded) of `bytes` bytes.
constexpr std::size_t base64url_length_limit(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

const std::string* text_member(const json::Value& body, std::string_view key) {
  const json::Value* member = body.is_object() ? body.find(key) : nullptr;
  return member && member->is_string() ? &member->as_string() : nullptr;
}

std::string text_or(const json::Value& body, std::string_view key, std::string_view fallback) {
  const std::string* text = text_member(body, key);
  return text ? *text : std::string(fallback);
}

// A JSON integer that is not negative; a fraction, an exponent or a text
// does not count.
std::optional<std::uint64_t> sequence_number(const json::Value& body) {
  const json::Value* seq = body.is_object() ? body.find("seq") : nullptr;
  if (!seq || !seq->is_integer()) return std::nullopt;
  return seq->as_u64();
}

Task<void> sleep_on(Clock& clock, Clock::Duration duration) { co_await clock.sleep_until(clock.now() + duration); }

// A connection to the target, or the refusal of it.
struct Dialed {
  std::optional<std::string> refusal;
  sap::TcpConnectOutcome outcome;
};

// The scan of this process's descriptors reads /proc once per descriptor:
// blocking work, off the runtime's workers.
Task<std::vector<boost::asio::ip::tcp::endpoint>> own_listeners(app::App& app, const TunnelServices& services) {
  co_return co_await run_blocking([&app, &services] { return services.own_listeners(app); });
}

// Every address the target's name gives is checked against `own` before
// any connect, and the connect goes to the checked address itself, so a
// name that answers differently the second time reaches nothing
// unchecked. The caller checks the connected peer again.
Task<Dialed> dial(const TunnelServices& services, const std::string& system, const TunnelTarget& target,
                  const std::vector<boost::asio::ip::tcp::endpoint>& own) {
  sap::ResolvedHost resolved = co_await services.resolve(target.address, target.port);
  if (resolved.error) co_return Dialed{std::nullopt, sap::TcpConnectOutcome{resolved.error, {}}};
  for (const boost::asio::ip::tcp::endpoint& endpoint : resolved.endpoints) {
    if (auto refusal = tunnel_endpoint_refusal(system, endpoint, target.set_up_here, own)) {
      co_return Dialed{std::move(refusal), {}};
    }
  }
  sap::TcpConnectOutcome outcome{boost::asio::error::make_error_code(boost::asio::error::host_not_found), {}};
  for (const boost::asio::ip::tcp::endpoint& endpoint : resolved.endpoints) {
    outcome = co_await services.connect(endpoint.address().to_string(), endpoint.port());
    if (outcome.socket && !outcome.error) break;
  }
  co_return Dialed{std::nullopt, std::move(outcome)};
}

// The connected peer checked again: a listener may have opened since the
// first look.
Task<std::optional<std::string>> peer_refusal(app::App& app, const TunnelServices& services,
                                              const std::string& system, const TunnelTarget& target,
                                              const boost::asio::ip::tcp::socket& socket) {
  boost::system::error_code unknown;
  const boost::asio::ip::tcp::endpoint peer = socket.remote_endpoint(unknown);
  if (unknown) co_return not_a_connection_text(system);
  co_return tunnel_endpoint_refusal(system, peer, target.set_up_here, co_await own_listeners(app, services));
}

Task<Result<json::Value>> open_tunnel(std::shared_ptr<app::App> app, std::shared_ptr<sap::SapState> sap,
                                      const roster::Request& request, std::string conn) {
  // Nothing but the tunnel id is read before the asker is known.
  if (!sap::is_bridge_signer(*app, request.requested_by)) co_return fail(std::string(only_bridge_opens_text));
  const std::string system = text_or(request.body, "system", "");
  const std::string service = text_or(request.body, "service", "rfc");
  const std::optional<TunnelTarget> target = resolve_tunnel_target(*sap, system, service);
  if (!target) {
    log::info(tunnel_log_target, "refused: not a connection on this computer",
              {{"conn", conn}, {"system", system}, {"service", service}});
    co_return fail(not_a_connection_text(system));
  }
  // A second opening of an open id is refused before it connects anywhere;
  // the registration below settles a race of two.
  std::optional<std::string> refusal = sap->tunnels.with_lock(
      [&](const TunnelTable& table) { return tunnel_refusal(table, conn, request.requested_by); });
  if (refusal) co_return fail(std::move(*refusal));

  const std::vector<boost::asio::ip::tcp::endpoint> own = co_await own_listeners(*app, sap->services.tunnel);
  Task<Dialed> attempt = dial(sap->services.tunnel, system, *target, own);
  Task<void> limit = sleep_on(app::clock(*app), tunnel_connect_limit);
  auto first = co_await race(std::move(attempt), std::move(limit));
  if (first.index() != 0) {
    log::info(tunnel_log_target, "could not connect: no answer",
              {{"conn", conn}, {"system", system}, {"service", service}});
    co_return fail(std::string(no_answer_vpn_text));
  }
  Dialed dialed = std::move(std::get<0>(first));
  if (!dialed.refusal && dialed.outcome.socket && !dialed.outcome.error) {
    dialed.refusal = co_await peer_refusal(*app, sap->services.tunnel, system, *target, *dialed.outcome.socket);
  }
  if (dialed.refusal) {
    log::warn(tunnel_log_target, "refused a connection the bridge may not open",
              {{"conn", conn},
               {"system", system},
               {"service", service},
               {"address", target->address},
               {"port", static_cast<std::uint64_t>(target->port)},
               {"error", *dialed.refusal}});
    co_return fail(std::move(*dialed.refusal));
  }
  sap::TcpConnectOutcome connected = std::move(dialed.outcome);
  if (connected.error || !connected.socket) {
    const std::string code(sap::classify_unreachable(connected.error));
    const std::string error = connected.error.message();
    log::info(tunnel_log_target, "could not connect",
              {{"conn", conn}, {"system", system}, {"service", service}, {"error", error}, {"code", code}});
    co_return fail(code + ": " + error);
  }
  Result<RegisteredTunnel> registered = sap->tunnels.with_lock(
      [&](TunnelTable& table) { return register_tunnel(table, conn, request.requested_by, system, request.created_at); });
  // A refused registration closes the socket as `connected` goes.
  if (!registered.ok()) co_return fail(std::move(registered).error());
  log::info(tunnel_log_target, "opened",
            {{"conn", conn},
             {"system", system},
             {"service", service},
             {"address", target->address},
             {"port", static_cast<std::uint64_t>(target->port)}});
  TunnelPeer peer{app, sap, conn, request.requested_by, registered->counters};
  const auto executor = co_await boost::asio::this_coro::executor;
  // Its socket is used from one strand, the tunnel's own.
  spawn_detached(make_own_strand(executor), run_tunnel_connection(std::move(peer), std::move(*connected.socket),
                                                 std::move(registered->receiver), std::move(registered->stop),
                                                 registered->serial));
  co_return json::Value(json::Object{});
}

// What one delivery found under the table's lock.
struct Accepted {
  std::optional<std::string> refusal;
  bool foreign_signer = false;
  std::vector<TunnelMessage> ready;
  Sender<TunnelMessage> sender;
  std::optional<DeliveryTurn> turn;
};

Task<Result<json::Value>> deliver(sap::SapState& sap, const roster::Request& request, const std::string& conn,
                                  std::uint64_t seq, TunnelMessage message) {
  Accepted accepted = sap.tunnels.with_lock([&](TunnelTable& table) {
    Accepted found;
    auto entry = table.entries.find(conn);
    // A closed tunnel is gone for the bridge, though its task may still be
    // ending on another worker.
    // A request made before the tunnel opened was meant for an earlier one
    // of the same id; that one is gone.
    if (entry == table.entries.end() || entry->second.closed || request.created_at < entry->second.opened_at) {
      found.refusal = no_tunnel_text(conn);
      return found;
    }
    if (entry->second.peer != request.requested_by) {
      found.foreign_signer = true;
      found.refusal = std::string(not_the_peer_text);
      return found;
    }
    Result<std::vector<TunnelMessage>> ready = accept_tunnel_message(entry->second, seq, std::move(message));
    if (!ready.ok()) {
      found.refusal = ready.error().message();
      // The gap will not be filled: the tunnel ends. A tunnel that is
      // only full goes on.
      if (*found.refusal == out_of_order_text) table.entries.erase(entry);
      return found;
    }
    found.ready = std::move(*ready);
    if (found.ready.empty()) return found;
    found.sender = entry->second.sender;
    found.turn.emplace(entry->second.delivery, entry->second.delivery->take_turn());
    return found;
  });
  if (accepted.foreign_signer) {
    log::warn(tunnel_log_target, "refused data from a device that is not the connection's peer",
              {{"conn", conn}, {"signer", request.requested_by}});
  }
  if (accepted.refusal) co_return fail(std::move(*accepted.refusal));
  if (accepted.turn) {
    if (sap.services.tunnel.after_table_unlock) co_await sap.services.tunnel.after_table_unlock(seq);
    co_await accepted.turn->wait();
    for (TunnelMessage& ready : accepted.ready) {
      // A closed channel means the task has ended: the rest is dropped.
      const Status sent = co_await accepted.sender.send(std::move(ready));
      if (!sent.ok()) break;
    }
  }
  co_return json::Value(json::Object{});
}

}  // namespace

std::string not_a_connection_text(std::string_view system) {
  return "refused_by_client: " + std::string(system) + " is not a connection on this computer";
}

std::string no_tunnel_text(std::string_view conn) { return "path_lost: no connection " + std::string(conn); }

Task<Result<json::Value>> handle_tunnel_request(std::shared_ptr<app::App> app, const roster::Request& request) {
  auto state = sap::open_sap_state(*app);
  if (!state.ok()) co_return fail(std::move(state).error());
  std::shared_ptr<sap::SapState> sap = std::move(*state);
  const std::string* conn = text_member(request.body, "conn");
  if (!conn) co_return fail(std::string(conn_required_text));
  if (request.verb == "conn.open") {
    std::string conn_id = *conn;
    co_return co_await open_tunnel(std::move(app), std::move(sap), request, std::move(conn_id));
  }

  const std::optional<std::uint64_t> seq = sequence_number(request.body);
  if (!seq) co_return fail(std::string(seq_required_text));
  std::optional<TunnelMessage> message;
  if (request.verb == "conn.close") {
    const std::string* code = text_member(request.body, "code");
    message = TunnelClose{code ? std::optional<std::string>(*code) : std::nullopt};
  } else if (request.verb == "conn.data") {
    const std::string* data = text_member(request.body, "data");
    const std::string_view text = data ? std::string_view(*data) : std::string_view();
    // Refused before decoding: a tunnel holds up to 64 chunks, each no
    // larger than the bridge's own.
    if (text.size() > base64url_length_limit(tunnel_chunk_limit)) co_return fail(std::string(data_too_large_text));
    Base64UrlDecoded bytes = decode_base64url(text);
    if (!bytes.ok()) co_return fail(std::string(data_not_base64url_text));
    if (bytes.bytes.size() > tunnel_chunk_limit) co_return fail(std::string(data_too_large_text));
    message = TunnelData{std::string(bytes.bytes.begin(), bytes.bytes.end())};
  } else {
    co_return fail("Unknown request " + request.verb);
  }
  co_return co_await deliver(*sap, request, *conn, *seq, std::move(*message));
}

void end_revoked_tunnels(sap::SapState& sap) {
  struct Granted {
    std::optional<std::string> bridge;
    std::vector<std::string> systems;
  };
  const Granted granted = sap.stored.with_lock([](const sap::Stored& stored) {
    Granted now;
    if (stored.bridge) now.bridge = stored.bridge->sign;
    for (const sap::Connection& connection : stored.connections) now.systems.push_back(connection.id);
    return now;
  });
  sap.tunnels.with_lock([&](TunnelTable& table) {
    (void)end_tunnels_where(table, [&](const TunnelEntry& entry) {
      return entry.peer != granted.bridge ||
             std::find(granted.systems.begin(), granted.systems.end(), entry.system) == granted.systems.end();
    });
  });
}

}  // namespace zelto::tunnel
