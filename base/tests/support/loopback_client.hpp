// A client connected to a listener on 127.0.0.1, from a plain IPv4 socket
// or from a dual-stack IPv6 one (whose addresses then read IPv4-mapped),
// for tests that look at both ends of a real loopback connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

namespace zelto::testing {

inline boost::asio::ip::tcp::socket connected_client(boost::asio::io_context& context,
                                                     const boost::asio::ip::tcp::acceptor& acceptor,
                                                     bool dual_stack) {
  namespace ip = boost::asio::ip;
  ip::tcp::socket client(context);
  const ip::tcp::endpoint listening = acceptor.local_endpoint();
  if (dual_stack) {
    client.open(ip::tcp::v6());
    client.set_option(ip::v6_only(false));
    client.connect({ip::make_address_v6(ip::v4_mapped, listening.address().to_v4()), listening.port()});
  } else {
    client.connect(listening);
  }
  return client;
}

}  // namespace zelto::testing
