/*
 * Runs tunnel requests against an app whose resolver, connector and peer calls are replaced by
 * scripted ones. A test sets the public fields, sends a request with ask, and the loop is driven
 * until the answer is there. A connect to loopback uses real sockets: the tunnel gets one end and
 * the fixture keeps the accepted end as system(). Timers follow the fixture's clock while socket
 * data needs real time, which is why there are separate ways to drive the loop.
 */
#include "runner/tests/support/tunnel_fixture.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/spawn.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/sap/open_sap_state.hpp"
#include "runner/src/sap/tunnel/tunnel_requests.hpp"

namespace zelto::testing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The app and request are taken by value so the coroutine frame owns them. The reference out must
// stay alive until the task ends.
Task<void> keep_answer(std::shared_ptr<app::App> app, roster::Request request,
                       std::optional<Result<json::Value>>& out) {
  out.emplace(co_await tunnel::handle_tunnel_request(std::move(app), request));
}

sap::Connection loopback_system(std::string id, std::string sysnr, std::optional<std::uint16_t> http_port) {
  sap::Connection connection;
  connection.id = std::move(id);
  connection.host = "sap.example";
  connection.address = "127.0.0.1";
  connection.sysnr = std::move(sysnr);
  connection.http_port = http_port;
  connection.set_up_here = true;
  return connection;
}

}  // namespace

// Port 0 lets the operating system pick a free port, which listener_port() reads back.
TunnelFixture::TunnelFixture() : acceptor_(system_io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
  // A closed port: nothing here may reach out to a gateway.
  EXPECT_TRUE(sap::install_sap_state(f.app(), "http://127.0.0.1:1").ok());
  auto opened = sap::open_sap_state(f.app());
  EXPECT_TRUE(opened.ok());
  sap = *opened;
  sap->stored.with_lock([&](sap::Stored& stored) {
    stored.bridge = sap::Bridge{"https://relay.test", std::string(bridge_key), "box"};
    stored.bridge_paired = true;
    // S1 names the fixture's listener as its HTTP port, so a tunnel to it can really connect; S2
    // has no HTTP port.
    stored.connections = {loopback_system("S1", "00", listener_port()), loopback_system("S2", "01", std::nullopt)};
  });
  // These hooks capture this and look at the fields on each call, so a test can change names,
  // next_connect or peer_online between requests.
  sap->services.tunnel.resolve = [this](std::string host, std::uint16_t port) {
    return resolve(std::move(host), port);
  };
  sap->services.tunnel.own_listeners = [this](app::App&) { return own_listeners; };
  sap->services.tunnel.connect = [this](std::string host, std::uint16_t port) {
    return connect(std::move(host), port);
  };
  sap->services.tunnel.send_request = [this](app::App&, std::string runner_id, std::string verb, json::Value body,
                                             std::chrono::seconds limit) {
    return send(std::move(runner_id), std::move(verb), std::move(body), limit);
  };
  sap->services.tunnel.peer_online = [this](app::App&, std::string_view) { return peer_online; };
}

TunnelFixture::~TunnelFixture() {
  // Ends the tunnels' tasks, and their sockets, while the loop still runs.
  sap->tunnels.with_lock([](tunnel::TunnelTable& table) { table.entries.clear(); });
  held_.clear();
  system_.reset();
  earlier_systems_.clear();
  // Lets the tasks ended above finish while the members they use still exist.
  loop.run_until_idle();
}

std::uint16_t TunnelFixture::listener_port() const { return acceptor_.local_endpoint().port(); }

Task<sap::TcpConnectOutcome> TunnelFixture::connect(std::string host, std::uint16_t port) {
  connects.push_back(host + ":" + std::to_string(port));
  // A script holds for one connect; the exchange puts the default back for the next.
  const ConnectScript script = std::exchange(next_connect, ConnectScript{});
  if (script.never_answers) {
    // The hour passes on the fixture's clock, so a caller's shorter time limit runs out first
    // without real waiting.
    co_await f.clock().sleep_until(f.clock().now() + std::chrono::hours(1));
    co_return sap::TcpConnectOutcome{};
  }
  if (script.error) co_return sap::TcpConnectOutcome{*script.error, std::nullopt};
  boost::system::error_code unusable;
  const asio::ip::address address = asio::ip::make_address(host, unusable);
  // Nothing here reaches past this computer: any other address is
  // unreachable without a connect.
  if (unusable || !address.is_loopback()) {
    co_return sap::TcpConnectOutcome{asio::error::network_unreachable, std::nullopt};
  }
  tcp::socket socket(loop.executor());
  // Loopback: the connect and the accept complete at once.
  boost::system::error_code refused;
  // The kernel completes a loopback connect from the listen queue, so connecting before accepting
  // works on one thread. The accept below blocks, so a connect that succeeds must have gone to
  // this fixture's listener.
  socket.connect(tcp::endpoint(address, port), refused);
  if (refused) co_return sap::TcpConnectOutcome{refused, std::nullopt};
  // Keeping the older socket open stops a second connect from ending the first tunnel; system()
  // gives the newest.
  if (system_) earlier_systems_.push_back(std::move(*system_));
  system_.emplace(acceptor_.accept());
  tunnel_side = socket.native_handle();
  co_return sap::TcpConnectOutcome{{}, std::move(socket)};
}

Task<sap::ResolvedHost> TunnelFixture::resolve(std::string host, std::uint16_t port) {
  sap::ResolvedHost resolved;
  boost::system::error_code literal;
  const asio::ip::address address = asio::ip::make_address(host, literal);
  // An address literal is used as it is, and only names are looked up in the table.
  if (!literal) {
    resolved.endpoints.emplace_back(address, port);
    co_return resolved;
  }
  const auto found = names.find(host);
  if (found == names.end()) {
    resolved.error = asio::error::host_not_found;
    co_return resolved;
  }
  for (const std::string& each : found->second) resolved.endpoints.emplace_back(asio::ip::make_address(each), port);
  co_return resolved;
}

Task<Result<json::Value>> TunnelFixture::send(std::string runner_id, std::string verb, json::Value body,
                                              std::chrono::seconds limit) {
  // Recorded before the offline check, so calls also lists requests that were refused.
  calls.push_back(PeerCall{std::move(runner_id), std::move(verb), std::move(body), limit, f.clock().now()});
  if (!peer_online) co_return fail("Rig is offline.");
  if (!hold_answers) co_return json::Value(json::Object{});
  auto [sender, receiver] = oneshot<std::optional<std::string>>();
  held_.push_back(std::move(sender));
  // The outer optional is empty when no answer came. Otherwise the inner one holds the peer's
  // error text, or nothing for success.
  std::optional<std::optional<std::string>> answer = co_await receiver.receive();
  if (!answer) co_return fail("did not answer");
  if (*answer) co_return fail(std::move(**answer));
  co_return json::Value(json::Object{});
}

void TunnelFixture::answer_next(std::optional<std::string> error) {
  ASSERT_FALSE(held_.empty());
  // The oldest held call is answered first, in the order the calls were made.
  OneshotSender<std::optional<std::string>> next = std::move(held_.front());
  held_.pop_front();
  next.send(std::move(error));
}

roster::Request TunnelFixture::request(std::string verb, std::string_view body, std::string signer) {
  roster::Request request;
  request.id = "req-" + std::to_string(calls.size());
  request.verb = std::move(verb);
  request.requested_by = std::move(signer);
  auto parsed = json::parse(body);
  EXPECT_TRUE(parsed.ok()) << body;
  // A body that does not parse fails the test and leaves the request's body at its default.
  if (parsed.ok()) request.body = std::move(*parsed);
  return request;
}

std::string TunnelFixture::ask(std::string verb, std::string_view body, std::string signer) {
  return ask(request(std::move(verb), body, std::move(signer)));
}

std::string TunnelFixture::ask(roster::Request request) {
  std::optional<Result<json::Value>> out;
  spawn_detached(loop.executor(), keep_answer(f.shared_app(), std::move(request), out));
  drive_until([&] { return out.has_value(); });
  if (!out) return "(no answer)";
  if (!out->ok()) return "error: " + out->error().message();
  return json::write_compact(**out);
}

// Runs ready work, then checks done, then jumps the clock to the next deadline. Real waiting for
// sockets starts only when no timer is pending, so a pending timeout fires before slow socket data
// is waited for. It can return with done still false, after two seconds without an event or at the
// turn limit, so callers check the result themselves.
void TunnelFixture::drive_until(const std::function<bool()>& done) {
  for (int turns = 0; turns < 100000; ++turns) {
    loop.run_until_idle();
    if (done()) return;
    if (auto next = f.clock().next_deadline()) {
      f.clock().advance_to(*next);
      continue;
    }
    // An io_context that ran out of work stays stopped, and would return at once without this
    // restart.
    loop.context().restart();
    if (loop.context().run_one_for(std::chrono::seconds(2)) == 0) return;
  }
}

// Waits in real time and leaves the fixture's clock alone, so bytes can cross the sockets without
// setting off timeouts. The short slices let done be checked again at least about every 20 ms.
void TunnelFixture::drive_without_time(const std::function<bool()>& done) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done() && std::chrono::steady_clock::now() < give_up) {
    loop.context().restart();
    loop.context().run_one_for(std::chrono::milliseconds(20));
  }
}

void TunnelFixture::drive_idle() {
  loop.run_until_idle();
  loop.context().restart();
}

tcp::socket& TunnelFixture::system() {
  EXPECT_TRUE(system_.has_value());
  return *system_;
}

std::string TunnelFixture::system_received() {
  std::string received;
  tcp::socket& socket = system();
  // Without this the last read would block once the socket is drained. The result is what has
  // arrived by now, so drive the loop first.
  socket.non_blocking(true);
  char buffer[65536];
  for (;;) {
    boost::system::error_code error;
    const std::size_t n = socket.read_some(asio::buffer(buffer), error);
    if (error || n == 0) break;
    received.append(buffer, n);
  }
  return received;
}

// An open socket with nothing to read reports would_block, which gives false. Unread data also
// gives false and loses one byte, so empty the socket with system_received before asking.
bool TunnelFixture::system_sees_end() {
  tcp::socket& socket = system();
  socket.non_blocking(true);
  char buffer[1];
  boost::system::error_code error;
  (void)socket.read_some(asio::buffer(buffer), error);
  return error == asio::error::eof || error == asio::error::connection_reset;
}

std::vector<std::string> TunnelFixture::open_tunnels() {
  return sap->tunnels.with_lock([](const tunnel::TunnelTable& table) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : table.entries) ids.push_back(id);
    return ids;
  });
}

}  // namespace zelto::testing
