/*
 * Checks that a TCP connection's end is traced to the user id owning its socket. Fixed table texts
 * go through tcp_socket_owner_in_table, which covers rows a test can't easily produce, such as
 * other users' sockets; real connections then go through find_tcp_socket_owner, which must name
 * this process's own user. Both calls take the local end first, so swapping the arguments asks
 * about the socket at the other end.
 */
#include "base/src/net/tcp_socket_owner.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <string>

#include "base/tests/support/loopback_client.hpp"

namespace zelto::net {
namespace {

namespace ip = boost::asio::ip;
using ip::tcp;

TcpEndpoint endpoint(const char* address, std::uint16_t port) { return {ip::make_address(address), port}; }

TEST(TcpSocketOwner, FindsTheRowOfThatEndAndPeer) {
  const std::string v4 =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1\n"
      "   1: 0500007F:D431 0100007F:1F90 01 00000000:00000000 00:00000000 00000000  1002        0 2\n"
      "   2: 0100007F:1F90 0500007F:D431 01 00000000:00000000 00:00000000 00000000  1001        0 3\n"
      "   3: 0100007F:1F90 0100007F:D432 06 00000000:00000000 03:00000000 00000000     0        0 0\n"
      "   4: 0100007F:1F90 0100007F:D433 01 00000000:00000000 00:00000000 00000000  x1        0 4\n";
  const std::string v6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0000000000000000FFFF00000500007F:D431 0000000000000000FFFF00000100007F:1F90 01 00000000:00000000 "
      "00:00000000 00000000 65534        0 5\n"
      "   1: 00000000000000000000000001000000:1F91 00000000000000000000000001000000:D440 01 00000000:00000000 "
      "00:00000000 00000000  1003        0 6\n";
  const struct Case {
    const std::string* table;
    TcpEndpoint local, remote;
    // The first two cases are one connection seen from each end, with owners 1001 and 1002, so a
    // lookup that mixed up local and remote would return the wrong id.
    std::optional<uid_t> owner;
  } cases[] = {
      {&v4, endpoint("127.0.0.1", 0x1F90), endpoint("127.0.0.5", 0xD431), 1001},
      {&v4, endpoint("127.0.0.5", 0xD431), endpoint("127.0.0.1", 0x1F90), 1002},
      // The same ports from another loopback address are another socket.
      {&v4, endpoint("127.0.0.1", 0x1F90), endpoint("127.0.0.1", 0xD431), std::nullopt},
      // A socket in TIME_WAIT has no owner of its own.
      {&v4, endpoint("127.0.0.1", 0x1F90), endpoint("127.0.0.1", 0xD432), std::nullopt},
      {&v4, endpoint("127.0.0.1", 0x1F90), endpoint("127.0.0.1", 0xD433), std::nullopt},
      {&v4, endpoint("127.0.0.1", 0x1F90), endpoint("0.0.0.0", 0), 1000},
      // A dual-stack client's row shows IPv4 in its mapped form.
      {&v6, endpoint("127.0.0.5", 0xD431), endpoint("127.0.0.1", 0x1F90), 65534},
      {&v6, endpoint("::1", 0x1F91), endpoint("::1", 0xD440), 1003},
      {&v6, endpoint("127.0.0.1", 0x1F90), endpoint("127.0.0.5", 0xD431), std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tcp_socket_owner_in_table(*c.table, c.local, c.remote), c.owner)
        << c.local << " -> " << c.remote;
  }
  // A text without even the header line gives no owner.
  EXPECT_EQ(tcp_socket_owner_in_table("", endpoint("127.0.0.1", 1), endpoint("127.0.0.1", 2)), std::nullopt);
}

// Both ends of a real loopback connection, from an IPv4 and from a
// dual-stack IPv6 client socket.
TEST(TcpSocketOwner, TheKernelTablesNameBothEndsOfALiveConnection) {
  boost::asio::io_context context;
  // Port 0 lets the kernel pick a free port; both rounds connect to this one listener.
  tcp::acceptor acceptor(context, endpoint("127.0.0.1", 0));
  for (const bool dual_stack : {false, true}) {
    SCOPED_TRACE(dual_stack ? "dual stack" : "IPv4");
    tcp::socket client = testing::connected_client(context, acceptor, dual_stack);
    tcp::socket server = acceptor.accept();
    // Both ends are read from the accepted IPv4 socket, so they are plain IPv4 even when the
    // client's own socket holds mapped addresses.
    const TcpEndpoint server_end = server.local_endpoint();
    const TcpEndpoint client_end = server.remote_endpoint();
    EXPECT_EQ(find_tcp_socket_owner(server_end, client_end), std::optional<uid_t>(::geteuid()));
    EXPECT_EQ(find_tcp_socket_owner(client_end, server_end), std::optional<uid_t>(::geteuid()));
    // The local end exists but has another peer, so matching it alone must not be enough.
    EXPECT_EQ(find_tcp_socket_owner(client_end, endpoint("127.0.0.1", 1)), std::nullopt);
  }
}

}  // namespace
}  // namespace zelto::net
