// An App whose SAP state stores a bridge ("bridge-key") and SAP systems,
// with the tunnels' outside services scripted: the connect reaches this
// fixture's loopback listener (the SAP system, whose end the test holds)
// or fails as a test says, and requests to the peer are recorded and
// answered by the test. Tasks run on the App's manual clock: whenever
// nothing can run, time jumps to the next wake-up.
//
//   TunnelFixture t;
//   EXPECT_EQ(t.ask("conn.open", R"({"conn":"c1","system":"S1","service":"http"})"), "{}");
//   EXPECT_EQ(t.ask("conn.data", R"({"conn":"c1","seq":0,"data":"aGk"})"), "{}");
//   EXPECT_EQ(t.system_received(), "hi");
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace zelto::testing {

class TunnelFixture {
 public:
  static constexpr std::string_view bridge_key = "bridge-key";

  TunnelFixture();
  ~TunnelFixture();

  AppFixture f;
  TestLoop loop;
  std::shared_ptr<sap::SapState> sap;

  // A stored connection "S1" at 127.0.0.1, instance "00", whose httpPort
  // is the listener's, and another, "S2", at 127.0.0.1 instance "01", both
  // set up on this computer.
  std::uint16_t listener_port() const;

  // What the tunnels' lookup gives for a name: a literal address gives
  // itself, a name its entry here ("localhost": 127.0.0.1), anything else
  // host_not_found. Nothing is looked up for real.
  std::map<std::string, std::vector<std::string>> names{{"localhost", {"127.0.0.1"}}};
  // The endpoints the tunnels take for this Runner's own listeners.
  std::vector<boost::asio::ip::tcp::endpoint> own_listeners;

  // How the next connects end: none (the default) reaches the listener at
  // a loopback address; any other address is unreachable, never tried.
  struct ConnectScript {
    std::optional<boost::system::error_code> error;
    bool never_answers = false;
  };
  ConnectScript next_connect;
  // "address:port" of every connect asked of the connector.
  std::vector<std::string> connects;

  // One request the tunnels sent to the peer.
  struct PeerCall {
    std::string runner_id;
    std::string verb;
    json::Value body;
    std::chrono::seconds limit{};
    Clock::TimePoint at;
  };
  std::vector<PeerCall> calls;
  // While true, requests wait for answer_next; else they get {} at once.
  // While the peer is offline a request fails with "Rig is offline.".
  bool hold_answers = false;
  // Answers the oldest waiting request: {} or the error text.
  void answer_next(std::optional<std::string> error = std::nullopt);
  std::size_t waiting_answers() const { return held_.size(); }
  bool peer_online = true;

  // The request of `signer` handled to its end: "{}" or "error: {text}".
  std::string ask(std::string verb, std::string_view body, std::string signer = std::string(bridge_key));
  std::string ask(roster::Request request);
  roster::Request request(std::string verb, std::string_view body, std::string signer = std::string(bridge_key));
  // Runs the loop until `done` holds (or nothing is left to run).
  void drive_until(const std::function<bool()>& done);
  void drive_idle();
  // Runs the loop in real time only, the clock standing still, until
  // `done` holds or 20 seconds passed: for bytes a thread writes meanwhile.
  void drive_without_time(const std::function<bool()>& done);

  // The SAP system's end of the last connection the listener took.
  boost::asio::ip::tcp::socket& system();
  // The descriptor of the tunnel's end of that connection.
  int tunnel_side = -1;
  // What the system received so far, without waiting for more.
  std::string system_received();
  // Whether the system's end saw the tunnel close its connection.
  bool system_sees_end();

  // The open tunnel ids.
  std::vector<std::string> open_tunnels();

 private:
  Task<sap::TcpConnectOutcome> connect(std::string host, std::uint16_t port);
  Task<sap::ResolvedHost> resolve(std::string host, std::uint16_t port);
  Task<Result<json::Value>> send(std::string runner_id, std::string verb, json::Value body,
                                 std::chrono::seconds limit);

  boost::asio::io_context system_io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::optional<boost::asio::ip::tcp::socket> system_;
  // The system's ends of earlier connections, kept open.
  std::vector<boost::asio::ip::tcp::socket> earlier_systems_;
  std::deque<OneshotSender<std::optional<std::string>>> held_;
};

}  // namespace zelto::testing
