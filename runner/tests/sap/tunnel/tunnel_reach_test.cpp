/*
 * Checks which endpoints a tunnel may connect to and how the process finds its own listening
 * sockets. The first test hands tunnel_endpoint_refusal a fixed list of listeners and compares the
 * refusal text for each address, so it opens no sockets. The second opens a real listener and asks
 * listening_sockets_of_this_process for it while it listens and again after it has closed.
 */
#include "runner/src/sap/tunnel/tunnel_reach.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <boost/asio/io_context.hpp>

namespace zelto::tunnel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// make_address throws on text that is no IP address, so a mistyped row fails the test instead of
// passing unnoticed.
tcp::endpoint at(const char* address, std::uint16_t port) { return {asio::ip::make_address(address), port}; }

constexpr std::string_view own_port = "refused_by_client: S points at a port of this Runner itself";
constexpr std::string_view local =
    "refused_by_client: S is at a loopback or link-local address and was not set up on this computer";

TEST(TunnelReach, LocalAddressesNeedASystemSetUpHereAndOwnPortsAreNeverReached) {
  const std::vector<tcp::endpoint> own = {at("127.0.0.1", 4100), at("0.0.0.0", 4200), at("10.1.2.3", 4300)};
  struct Case {
    const char* address;
    std::uint16_t port;
    bool set_up_here;
    std::string_view refusal;  // empty: allowed
  };
  const Case cases[] = {
      {"127.0.0.1", 8000, false, local},
      {"127.0.0.1", 8000, true, ""},
      {"127.8.9.10", 8000, false, local},
      {"::1", 8000, false, local},
      {"::ffff:127.0.0.1", 8000, false, local},
      {"0.0.0.0", 8000, false, local},
      {"::", 8000, false, local},
      {"169.254.169.254", 80, false, local},
      {"169.254.169.254", 80, true, ""},
      {"::ffff:169.254.1.1", 80, false, local},
      {"fe80::1", 8000, false, local},
      {"10.0.0.5", 8000, false, ""},
      {"192.0.2.7", 3300, false, ""},
      {"2001:db8::5", 44300, false, ""},
      // The local API and other listeners, however the address is written,
      // even for a system the user set up.
      {"127.0.0.1", 4100, true, own_port},
      {"127.0.0.2", 4100, true, own_port},
      {"::1", 4100, true, own_port},
      {"::ffff:127.0.0.1", 4100, true, own_port},
      {"0.0.0.0", 4100, true, own_port},
      {"10.0.0.5", 4100, true, ""},
      {"10.0.0.5", 4200, true, own_port},
      {"127.0.0.1", 4200, true, own_port},
      {"10.1.2.3", 4300, false, own_port},
      {"10.1.2.4", 4300, false, ""},
  };
  for (const Case& c : cases) {
    const std::optional<std::string> refusal = tunnel_endpoint_refusal("S", at(c.address, c.port), c.set_up_here, own);
    EXPECT_EQ(refusal.value_or(""), c.refusal) << c.address << ":" << c.port << " set up here " << c.set_up_here;
  }
}

TEST(TunnelReach, TheProcessListenersAreFoundWhileTheyListen) {
  asio::io_context io;
  std::uint16_t port = 0;
  {
    // Port 0 lets the system pick a free port, which has to be read back before the listener goes
    // out of scope.
    tcp::acceptor listener(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
    port = listener.local_endpoint().port();
    // A connected socket is not a listener.
    tcp::socket client(io);
    // Completes without an accept call, because the kernel queues the connection for the listener.
    client.connect(listener.local_endpoint());
    const std::vector<tcp::endpoint> found = listening_sockets_of_this_process();
    EXPECT_EQ(std::count(found.begin(), found.end(), listener.local_endpoint()), 1);
    EXPECT_EQ(std::count_if(found.begin(), found.end(),
                            [&](const tcp::endpoint& e) { return e == client.local_endpoint(); }),
              0);
  }
  const std::vector<tcp::endpoint> after = listening_sockets_of_this_process();
  // Compared by port alone, so a leftover entry under another address would be noticed as well.
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [&](const tcp::endpoint& e) { return e.port() == port; }));
}

}  // namespace
}  // namespace zelto::tunnel
