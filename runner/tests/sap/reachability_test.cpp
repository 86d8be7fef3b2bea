// Gateway targets, the probe's outcome for each kind of failure, and the
// real connector against loopback listeners and closed ports.
#include "runner/src/sap/reachability.hpp"

#include <gtest/gtest.h>

#include <cerrno>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "base/src/json/write.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/tests/support/real_time_run.hpp"

namespace zelto::sap {
namespace {

using boost::asio::ip::tcp;

// Checks how a gateway address and instance number become a port, and how the result of one
// connect attempt becomes a reachability answer. The probe takes its connector as a parameter, so
// most cases pass in a fake that returns a chosen error or never finishes and run on the test
// loop. The last test uses the real TCP connector on loopback and therefore needs this real-time
// runner. Answers are compared as compact JSON, which covers their wire form as well.
Reachability run_real_time(Task<Reachability> task) { return testing::run_task_real_time(std::move(task)); }

std::string text(const Reachability& reachability) { return json::write_compact(reachability_to_value(reachability)); }

// Builds a connector that ignores host and port and ends at once with the given error.
SapConnector failing_with(boost::system::error_code error) {
  return [error](std::string, std::uint16_t) -> Task<boost::system::error_code> { co_return error; };
}

TEST(SapGatewayTarget, TwoDigitInstancesAndAnAddress) {
  struct Case {
    const char* address;
    const char* instance;
    std::optional<std::uint16_t> port;
  };
  // The port is 3300 plus the instance, so "42" gives 3342. Exactly two digits are required; " 7"
  // and "+7" have two characters and a number parser might take them, but they are refused.
  const std::vector<Case> cases = {
      {"h", "00", 3300}, {"h", "42", 3342}, {"h", "99", 3399}, {"h", "7", std::nullopt},
      {"h", "007", std::nullopt}, {"h", " 7", std::nullopt}, {"h", "7A", std::nullopt},
      {"h", "+7", std::nullopt}, {"", "00", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto target = sap_gateway_target("c1", c.address, c.instance);
    EXPECT_EQ(target ? std::optional<std::uint16_t>(target->port) : std::nullopt, c.port) << c.instance;
  }
  // The address is passed on byte for byte, with its spaces and capitals.
  EXPECT_EQ(sap_gateway_target("id", " Host.Example ", "01"), (SapGatewayTarget{"id", " Host.Example ", 3301}));
}

TEST(SapProbe, ErrorKindsSortIntoTheTwoReasons) {
  const auto system = [](int value) { return boost::system::error_code(value, boost::system::system_category()); };
  // Errors that mean no route or no answer count as the VPN being down. A reset or a refusal shows
  // that something did answer, so the VPN is up and the system is at fault; a failed name lookup
  // is sorted there too. On success the reason key is left out.
  const std::vector<std::pair<boost::system::error_code, std::string>> cases = {
      {system(EHOSTUNREACH), R"({"reachable":false,"reason":"vpn_down","vpnUp":false})"},
      {system(ENETUNREACH), R"({"reachable":false,"reason":"vpn_down","vpnUp":false})"},
      {system(ETIMEDOUT), R"({"reachable":false,"reason":"vpn_down","vpnUp":false})"},
      {system(EHOSTDOWN), R"({"reachable":false,"reason":"vpn_down","vpnUp":false})"},
      {system(ECONNRESET), R"({"reachable":false,"reason":"system_unreachable","vpnUp":true})"},
      {system(ECONNREFUSED), R"({"reachable":false,"reason":"system_unreachable","vpnUp":true})"},
      {boost::asio::error::host_not_found, R"({"reachable":false,"reason":"system_unreachable","vpnUp":true})"},
      {boost::system::error_code(), R"({"reachable":true,"vpnUp":true})"},
  };
  testing::TestLoop loop;
  for (const auto& [error, expected] : cases) {
    // Kept in a variable for the whole run, because the coroutine reads the captured error from
    // the lambda object.
    const SapConnector connect = failing_with(error);
    EXPECT_EQ(text(loop.run(probe_sap_system(connect, "h", 3300))), expected) << error.message();
  }
}

TEST(SapProbe, AConnectPastTheLimitCountsAsVpnDown) {
  testing::TestLoop loop;
  const SapConnector never = [](std::string, std::uint16_t) -> Task<boost::system::error_code> {
    co_await sleep_for(std::chrono::hours(1));
    co_return boost::system::error_code();
  };
  const auto started = loop.clock().now();
  EXPECT_EQ(text(loop.run(probe_sap_system(never, "h", 3300))),
            R"({"reachable":false,"reason":"vpn_down","vpnUp":false})");
  // Measured on the loop's own clock: the probe must give up exactly at its limit and not wait for
  // the connector's hour.
  EXPECT_EQ(loop.clock().now() - started, probe_time_limit);
}

TEST(SapProbe, TheRealConnectorAgainstLoopback) {
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port, which is then read back.
  tcp::acceptor listening(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  const std::uint16_t open_port = listening.local_endpoint().port();
  std::uint16_t closed_port = 0;
  {
    // The inner block closes this acceptor, which leaves a port number where nobody listens.
    tcp::acceptor closing(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
    closed_port = closing.local_endpoint().port();
  }
  const SapConnector connect = tcp_connector();
  // Succeeds before accept is called, as the system completes the connection from the listen
  // queue.
  EXPECT_EQ(text(run_real_time(probe_sap_system(connect, "127.0.0.1", open_port))), R"({"reachable":true,"vpnUp":true})");
  // Closed at once, nothing sent: the accepted socket reads end of stream.
  tcp::socket accepted(io);
  listening.accept(accepted);
  char byte = 0;
  boost::system::error_code read_error;
  EXPECT_EQ(accepted.read_some(boost::asio::buffer(&byte, 1), read_error), 0u);
  EXPECT_EQ(read_error, boost::asio::error::eof);

  EXPECT_EQ(text(run_real_time(probe_sap_system(connect, "127.0.0.1", closed_port))),
            R"({"reachable":false,"reason":"system_unreachable","vpnUp":true})");
}

}  // namespace
}  // namespace zelto::sap
