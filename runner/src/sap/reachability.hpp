// Whether this computer reaches a SAP system: a plain TCP connect to the
// system's gateway port, the failure sorted into "the network path is
// missing" (vpn_down) and "the path is there, the system is not"
// (system_unreachable).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "base/src/base/async/task.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::sap {

inline constexpr std::string_view vpn_down_reason = "vpn_down";
inline constexpr std::string_view system_unreachable_reason = "system_unreachable";
// Resolution and connect together.
inline constexpr std::chrono::seconds probe_time_limit{3};

// The outcome of one probe.
struct Reachability {
  // Absent when the system answered.
  std::optional<std::string> reason;
  // The network path to the system is there.
  bool vpn_up = false;
  bool reachable = false;
  friend bool operator==(const Reachability&, const Reachability&) = default;
};

// The SAP gateway endpoint of a system: port 3300 plus its instance number.
struct SapGatewayTarget {
  std::string name;
  std::string address;
  std::uint16_t port = 0;
  friend bool operator==(const SapGatewayTarget&, const SapGatewayTarget&) = default;
};

}  // namespace zelto::sap

namespace zelto::json {

template <>
inline constexpr auto fields<sap::Reachability> = record("Reachability",
    field("reason", &sap::Reachability::reason, omit_when_absent),
    field("vpnUp", &sap::Reachability::vpn_up),
    field("reachable", &sap::Reachability::reachable));

}  // namespace zelto::json

namespace zelto::sap {

json::Value reachability_to_value(const Reachability& reachability);

// The instance number of exactly two ASCII digits ("07" is 7); none for
// anything else ("7", "+7", "ab").
std::optional<int> two_digit_instance(std::string_view instance);

// A target only for an instance of exactly two ASCII digits and a
// non-empty address; name and address are copied unchanged.
std::optional<SapGatewayTarget> sap_gateway_target(std::string_view name, std::string_view address,
                                                   std::string_view instance);

// "vpn_down" for host or network unreachable, host down and timed out;
// "system_unreachable" for everything else, resolver failures included.
std::string_view classify_unreachable(const boost::system::error_code& error);

// Opens a TCP connection to (host, port) and closes it at once, sending
// nothing: success is an empty error code. The limit is the caller's.
using SapConnector = std::function<Task<boost::system::error_code>(std::string host, std::uint16_t port)>;

// Resolves the host (a name or a literal address) and tries each address
// in turn.
SapConnector tcp_connector();

// A TCP connection to (host, port) kept open: the socket, or why none came.
struct TcpConnectOutcome {
  boost::system::error_code error;
  std::optional<boost::asio::ip::tcp::socket> socket;
};
using TcpStreamConnector = std::function<Task<TcpConnectOutcome>(std::string host, std::uint16_t port)>;

// Resolves and connects like tcp_connector, keeping the connection; no
// limit of its own.
TcpStreamConnector tcp_stream_connector();

// The addresses of a host (a name or a literal address), in the
// resolver's order, or why there are none. A lookup that cannot stop when
// asked runs on a task of its own, so a caller's time limit holds.
struct ResolvedHost {
  boost::system::error_code error;
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
};
Task<ResolvedHost> resolve_host(std::string host, std::uint16_t port);

// One probe under probe_time_limit on the calling task's clock; never
// fails.
Task<Reachability> probe_sap_system(const SapConnector& connect, std::string address, std::uint16_t port);

}  // namespace zelto::sap
