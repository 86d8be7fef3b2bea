// Which addresses a tunnel of the bridge may connect to. The bridge reaches
// SAP systems only: never a port this Runner itself listens on, and a
// loopback or link-local address only for a system the user set up on this
// computer, not one adopted from the gateway's list, which would otherwise
// open this computer's own services (and the cloud's metadata address) to
// whoever controls that list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>

namespace zelto::app {
class App;
}

namespace zelto::tunnel {

// 127.0.0.0/8, ::1 and the unspecified addresses (a connect to 0.0.0.0
// reaches this computer), also written as IPv4-mapped IPv6.
bool is_this_computer(const boost::asio::ip::address& address);
// 169.254.0.0/16 and fe80::/10, also IPv4-mapped.
bool is_link_local(const boost::asio::ip::address& address);

// The TCP endpoints this process listens on: every listening socket it
// holds (the local API, sign-in callbacks, whatever opens one later) and
// the local API's port on 127.0.0.1.
std::vector<boost::asio::ip::tcp::endpoint> own_listening_endpoints(app::App& app);
// The listening sockets among this process's open descriptors.
std::vector<boost::asio::ip::tcp::endpoint> listening_sockets_of_this_process();

// Whether a connect to `target` may reach `listener`: the same port, and a
// listener on every address, on the target's address, or on loopback
// where the target is this computer.
bool reaches_listener(const boost::asio::ip::tcp::endpoint& target, const boost::asio::ip::tcp::endpoint& listener);

// The refusal of a connect to `target` for `system`, or none.
// `set_up_here`: the user created the system on this computer.
std::optional<std::string> tunnel_endpoint_refusal(std::string_view system, const boost::asio::ip::tcp::endpoint& target,
                                                   bool set_up_here,
                                                   const std::vector<boost::asio::ip::tcp::endpoint>& own_listeners);

}  // namespace zelto::tunnel
