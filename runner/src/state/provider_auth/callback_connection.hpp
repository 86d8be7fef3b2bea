// The loopback side of a browser sign-in: a listener on 127.0.0.1, one
// request head read with a bound on its size and its time, and one answer.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::provider_auth {

using boost::asio::ip::tcp;

// A listener on 127.0.0.1:`port` (0: the system chooses); the failure is
// the system's description ("Address already in use").
Result<tcp::acceptor> listen_on_loopback(const boost::asio::any_io_executor& executor, std::uint16_t port);
// The same on another address (the IPv6 loopback of a configured callback).
Result<tcp::acceptor> listen_on_address(const boost::asio::any_io_executor& executor,
                                        const boost::asio::ip::address& address, std::uint16_t port);

// The listener's port; 0 when its address cannot be read.
std::uint16_t local_port(const tcp::acceptor& acceptor);

inline constexpr std::string_view kForeignBrowserText = "refused a sign-in callback from another user";

// Whose connections a sign-in listener serves. The authorization URL (and
// with it the sign-in's state) is on the browser's command line, which
// every user of the computer can read, so a listener that served anyone
// would let another user finish the sign-in with a code of their own.
// The uid that holds the connecting end of `socket`, from the kernel's TCP
// tables read on the blocking pool; nullopt when it cannot be told.
Task<std::optional<uid_t>> find_browser_owner(const tcp::socket& socket);

using BrowserOwnerLookup = std::function<Task<std::optional<uid_t>>(const tcp::socket& socket)>;

struct BrowserOwner {
  BrowserOwnerLookup owner_of = find_browser_owner;
  uid_t own_uid = ::geteuid();
};

// Whether the program at the other end runs as `owner.own_uid`; a WARN
// names any other (or an unknown) uid. The request is never read then.
Task<bool> is_own_users_browser(const tcp::socket& socket, const BrowserOwner& owner);

// The bytes received until they hold CR LF CR LF or reach `limit`, read
// with UTF-8 errors replaced; none when reading fails, the peer closes
// first or `deadline` passes.
Task<std::optional<std::string>> read_request_head(tcp::socket& socket, std::size_t limit, Clock::Duration deadline);

// Writes the whole answer (a failed write is only the end of it) and closes
// the connection.
Task<void> answer_and_close(tcp::socket& socket, std::string answer);

struct RequestLine {
  std::string method;
  std::string target;
};

// The first two whitespace-separated words of the first line (up to its LF,
// a CR before it dropped); none when either is missing.
std::optional<RequestLine> parse_request_line(std::string_view request);

// The lines after the request line, up to the first empty one or the end.
std::string_view header_block(std::string_view request);

}  // namespace zelto::provider_auth
