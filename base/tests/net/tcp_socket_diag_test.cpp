#include "base/src/net/tcp_socket_diag.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>

#include "base/tests/support/loopback_client.hpp"

namespace zelto::net {
namespace {

namespace ip = boost::asio::ip;
using ip::tcp;

tcp::endpoint endpoint(const char* address, std::uint16_t port) { return {ip::make_address(address), port}; }

std::optional<uid_t> owner(const tcp::endpoint& local, const tcp::endpoint& remote) {
  auto asked = ask_tcp_socket_diag(local, remote);
  if (!asked) {
    ADD_FAILURE() << asked.error().message();
    return std::nullopt;
  }
  return *asked;
}

// A live connection is named from either end, over IPv4, a dual-stack
// socket's IPv4-mapped addresses and IPv6; a pair that shares only the
// listener's address and port is not the connection, nor is an end the
// kernel keeps in TIME_WAIT.
TEST(TcpSocketDiag, NamesOnlyTheLiveSocketOfThatExactPair) {
  const uid_t me = ::geteuid();
  boost::asio::io_context context;
  struct Case {
    const char* name;
    const char* listen;
    bool dual_stack;
  };
  for (const Case& c : {Case{"IPv4", "127.0.0.1", false}, Case{"dual stack", "127.0.0.1", true},
                        Case{"IPv6", "::1", false}}) {
    SCOPED_TRACE(c.name);
    tcp::acceptor acceptor(context, endpoint(c.listen, 0));
    tcp::socket client = testing::connected_client(context, acceptor, c.dual_stack);
    tcp::socket server = acceptor.accept();
    const tcp::endpoint server_end = server.local_endpoint();
    const tcp::endpoint client_end = server.remote_endpoint();
    EXPECT_EQ(owner(server_end, client_end), std::optional<uid_t>(me));
    EXPECT_EQ(owner(client_end, server_end), std::optional<uid_t>(me));
    EXPECT_EQ(owner(client.local_endpoint(), client.remote_endpoint()), std::optional<uid_t>(me));

    const tcp::endpoint nobody = endpoint(c.listen, 1);
    EXPECT_EQ(owner(acceptor.local_endpoint(), nobody), std::nullopt) << "the listener answered for a pair";
    EXPECT_EQ(owner(client_end, nobody), std::nullopt);
    EXPECT_EQ(owner(server_end, endpoint(c.listen[0] == ':' ? "127.0.0.1" : "::1", client_end.port())),
              std::nullopt);

    // The server closes first, so its end waits in TIME_WAIT.
    server.shutdown(tcp::socket::shutdown_both);
    char byte;
    boost::system::error_code ignored;
    client.read_some(boost::asio::buffer(&byte, 1), ignored);
    client.close();
    server.close();
    EXPECT_EQ(owner(server_end, client_end), std::nullopt);
  }
}

}  // namespace
}  // namespace zelto::net
