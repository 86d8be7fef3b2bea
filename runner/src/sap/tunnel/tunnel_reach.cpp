/*
 * Decides whether a tunnel may connect to an address. The process's own listening sockets are
 * gathered from its open descriptors, with the local serving port added, and
 * tunnel_endpoint_refusal tests a target against that list and against the loopback and link-local
 * ranges. Addresses are compared with IPv4-mapped IPv6 reduced to IPv4, so both spellings of one
 * address get the same answer. The list is a snapshot: a listener opened later shows up only in a
 * new scan.
 */
#include "runner/src/sap/tunnel/tunnel_reach.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <sys/socket.h>
#include <sys/stat.h>

#include <netinet/in.h>

#include "runner/src/state/app/app_fields.hpp"

namespace zelto::tunnel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An IPv4-mapped IPv6 address as the IPv4 address it names.
asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

// None for anything but a listening IPv4 or IPv6 socket: files, connected sockets and Unix sockets
// drop out here.
std::optional<tcp::endpoint> listening_endpoint(int descriptor) {
  struct stat status {};
  if (::fstat(descriptor, &status) != 0 || !S_ISSOCK(status.st_mode)) return std::nullopt;
  int accepting = 0;
  socklen_t length = sizeof accepting;
  if (::getsockopt(descriptor, SOL_SOCKET, SO_ACCEPTCONN, &accepting, &length) != 0 || accepting == 0) {
    return std::nullopt;
  }
  sockaddr_storage storage{};
  socklen_t size = sizeof storage;
  if (::getsockname(descriptor, reinterpret_cast<sockaddr*>(&storage), &size) != 0) return std::nullopt;
  if (storage.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(storage);
    // The kernel gives address and port in network byte order, while asio's constructors take host
    // order.
    return tcp::endpoint(asio::ip::address_v4(ntohl(v4.sin_addr.s_addr)), ntohs(v4.sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(storage);
    asio::ip::address_v6::bytes_type bytes;
    std::copy(std::begin(v6.sin6_addr.s6_addr), std::end(v6.sin6_addr.s6_addr), bytes.begin());
    return tcp::endpoint(asio::ip::address_v6(bytes, v6.sin6_scope_id), ntohs(v6.sin6_port));
  }
  return std::nullopt;
}

}  // namespace

bool is_this_computer(const asio::ip::address& address) {
  const asio::ip::address plain = unmapped(address);
  return plain.is_loopback() || plain.is_unspecified();
}

bool is_link_local(const asio::ip::address& address) {
  const asio::ip::address plain = unmapped(address);
  if (plain.is_v6()) return plain.to_v6().is_link_local();
  return (plain.to_v4().to_uint() & 0xFFFF0000u) == 0xA9FE0000u;
}

std::vector<tcp::endpoint> listening_sockets_of_this_process() {
  std::vector<tcp::endpoint> found;
  std::error_code error;
  for (std::filesystem::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end;
       entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    // std::stoi throws on a name that isn't a number, so only all-digit names get through.
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    if (std::optional<tcp::endpoint> listening = listening_endpoint(std::stoi(name))) found.push_back(*listening);
  }
  return found;
}

std::vector<tcp::endpoint> own_listening_endpoints(app::App& app) {
  std::vector<tcp::endpoint> own = listening_sockets_of_this_process();
  // 0 means there is no port to add. A port the scan already found may be listed twice, which
  // doesn't change the outcome of the any_of check.
  if (const std::uint16_t bound = app::serving_port(app); bound != 0) {
    own.emplace_back(asio::ip::address_v4::loopback(), bound);
  }
  return own;
}

bool reaches_listener(const tcp::endpoint& target, const tcp::endpoint& listener) {
  if (target.port() != listener.port()) return false;
  const asio::ip::address to = unmapped(target.address());
  const asio::ip::address at = unmapped(listener.address());
  return at.is_unspecified() || to == at || (is_this_computer(to) && at.is_loopback());
}

std::optional<std::string> tunnel_endpoint_refusal(std::string_view system, const tcp::endpoint& target,
                                                   bool set_up_here, const std::vector<tcp::endpoint>& own_listeners) {
  const std::string named(system);
  // Checked first and regardless of set_up_here, so this refusal also covers a system the user
  // created here.
  if (std::any_of(own_listeners.begin(), own_listeners.end(),
                  [&](const tcp::endpoint& listener) { return reaches_listener(target, listener); })) {
    return "refused_by_client: " + named + " points at a port of this Runner itself";
  }
  if (!set_up_here && (is_this_computer(target.address()) || is_link_local(target.address()))) {
    return "refused_by_client: " + named +
           " is at a loopback or link-local address and was not set up on this computer";
  }
  return std::nullopt;
}

}  // namespace zelto::tunnel
