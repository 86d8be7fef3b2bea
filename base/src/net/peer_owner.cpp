/*
 * Reads both ends of an accepted socket, then has the blocking pool look up the client's owner.
 */
#include "base/src/net/peer_owner.hpp"

#include <utility>

#include "base/src/base/async/blocking.hpp"

namespace zelto::net {

Task<std::optional<uid_t>> connected_peer_owner(const boost::asio::ip::tcp::socket& socket,
                                                TcpSocketOwnerLookup owner_of) {
  boost::system::error_code local_error, remote_error;
  const TcpEndpoint server_end = socket.local_endpoint(local_error);
  const TcpEndpoint client_end = socket.remote_endpoint(remote_error);
  if (local_error || remote_error) co_return std::nullopt;
  // The client's address goes first, as the lookup's `local`; the other way round it would name
  // the owner of the server's socket.
  auto lookup = [owner_of = std::move(owner_of), server_end, client_end] { return owner_of(client_end, server_end); };
  co_return co_await run_blocking(std::move(lookup));
}

}  // namespace zelto::net
