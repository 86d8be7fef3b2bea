#include "base/src/net/tcp_socket_diag.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace zelto::net {
namespace {

using Endpoint = boost::asio::ip::tcp::endpoint;

class NetlinkSocket {
 public:
  NetlinkSocket() : fd_(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG)) {}
  ~NetlinkSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NetlinkSocket(const NetlinkSocket&) = delete;
  NetlinkSocket& operator=(const NetlinkSocket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// An IPv4-mapped IPv6 address is asked as the IPv4 address it carries: the
// kernel keeps a dual-stack socket's IPv4 connection in the IPv4 tables.
boost::asio::ip::address plain_form(const boost::asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

void put_address(const boost::asio::ip::address& address, __be32* words) {
  if (address.is_v4()) {
    const auto bytes = address.to_v4().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  } else {
    const auto bytes = address.to_v6().to_bytes();
    std::memcpy(words, bytes.data(), bytes.size());
  }
}

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// Every state but TIME_WAIT (the kernel's alone, named uid 0) and LISTEN
// (a listener on the same port is not the connection asked about).
constexpr std::uint32_t live_states =
    ((1u << (TCP_CLOSING + 1)) - 1) & ~((1u << TCP_TIME_WAIT) | (1u << TCP_LISTEN) | 1u);

boost::asio::ip::address answered_address(std::uint8_t family, const __be32* words) {
  if (family == AF_INET) {
    boost::asio::ip::address_v4::bytes_type bytes;
    std::memcpy(bytes.data(), words, bytes.size());
    return boost::asio::ip::address_v4(bytes);
  }
  boost::asio::ip::address_v6::bytes_type bytes;
  std::memcpy(bytes.data(), words, bytes.size());
  return plain_form(boost::asio::ip::address_v6(bytes));
}

// A dual-stack socket answers in its own family, with the IPv4-mapped
// form of the IPv4 addresses it was asked by.
bool same_pair(const boost::asio::ip::address& own, const boost::asio::ip::address& peer,
               const inet_diag_sockid& asked, const inet_diag_msg& answer) {
  return asked.idiag_sport == answer.id.idiag_sport && asked.idiag_dport == answer.id.idiag_dport &&
         answered_address(answer.idiag_family, answer.id.idiag_src) == own &&
         answered_address(answer.idiag_family, answer.id.idiag_dst) == peer;
}

}  // namespace

Result<std::optional<uid_t>> ask_tcp_socket_diag(const Endpoint& local, const Endpoint& remote) {
  const auto own = plain_form(local.address());
  const auto peer = plain_form(remote.address());
  // One end IPv4 and the other IPv6 names no connection.
  if (own.is_v4() != peer.is_v4()) return std::optional<uid_t>{};
  NetlinkSocket link;
  if (link.fd() < 0) return fail(std::string("The socket-diagnostics netlink family is not available: ") + std::strerror(errno));
  timeval wait{.tv_sec = 1, .tv_usec = 0};
  ::setsockopt(link.fd(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  Request request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = own.is_v4() ? AF_INET : AF_INET6;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = live_states;
  request.body.id.idiag_sport = htons(local.port());
  request.body.id.idiag_dport = htons(remote.port());
  put_address(own, request.body.id.idiag_src);
  put_address(peer, request.body.id.idiag_dst);
  request.body.id.idiag_if = 0;
  request.body.id.idiag_cookie[0] = request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(link.fd(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
    return fail(std::string("The socket-diagnostics request could not be sent: ") + std::strerror(errno));
  }
  // One socket's answer with no attributes asked for fits many times over.
  alignas(nlmsghdr) std::array<char, 8192> answer;
  ssize_t got;
  do {
    got = ::recv(link.fd(), answer.data(), answer.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) return fail(std::string("The socket-diagnostics answer did not come: ") + std::strerror(errno));

  auto length = static_cast<int>(got);
  for (auto* message = reinterpret_cast<nlmsghdr*>(answer.data()); NLMSG_OK(message, length);
       message = NLMSG_NEXT(message, length)) {
    if (message->nlmsg_type == NLMSG_ERROR) {
      const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
      if (message->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) break;
      // ENOENT: no socket has that pair.
      if (error->error == -ENOENT) return std::optional<uid_t>{};
      return fail(std::string("The socket-diagnostics request was refused: ") + std::strerror(-error->error));
    }
    if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY || message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    const auto* socket = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
    // The kernel answers the exact pair or falls back to a listener; only
    // the connection itself, in a live state, says who holds it.
    if (!same_pair(own, peer, request.body.id, *socket)) return std::optional<uid_t>{};
    if (socket->idiag_state == TCP_TIME_WAIT || socket->idiag_state == TCP_LISTEN) return std::optional<uid_t>{};
    return std::optional<uid_t>(socket->idiag_uid);
  }
  return fail("The socket-diagnostics answer could not be read");
}

}  // namespace zelto::net
