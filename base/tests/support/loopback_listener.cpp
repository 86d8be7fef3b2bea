/*
 * Opens an IPv4 loopback socket whose port the kernel picks, and hands it over only once every
 * step has succeeded; on failure the result keeps an empty port.
 */
#include "base/tests/support/loopback_listener.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

namespace zelto::testing {

LoopbackListener listen_on_loopback() {
  LoopbackListener listener;
  process::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return listener;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The address still has port 0 here, which asks for a free one; getsockname then overwrites it
  // with the port chosen.
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(socket.get(), 1) != 0 ||
      ::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return listener;
  }
  listener.port = std::to_string(ntohs(address.sin_port));
  listener.socket = std::move(socket);
  return listener;
}

}  // namespace zelto::testing
