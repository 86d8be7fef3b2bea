/*
 * Provides the steps a sign-in listener goes through for a connection: bind, check who is
 * connecting, read the request head, pick it apart, answer and close. Socket errors come back as
 * values rather than exceptions: a failed bind gives a failure text, a failed read gives nullopt.
 * The parsing functions return views into the request or copies of its words, so a header block
 * must not outlive the text it was cut from.
 */
#include "runner/src/state/provider_auth/callback_connection.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/src/base/async/deadline.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/net/own_user_peer.hpp"
#include "base/src/net/peer_owner.hpp"

namespace zelto::provider_auth {
namespace {

namespace asio = boost::asio;
// Makes an awaited operation yield its error code as part of a tuple instead of throwing.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

constexpr std::string_view kSignInLogTarget = "zelto::sign_in";

constexpr std::string_view kHeadEnd = "\r\n\r\n";

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// Skips leading blanks, returns the word after them and removes both from `text`, so repeated
// calls walk along the line. Returns an empty view once no word is left.
std::string_view next_word(std::string_view& text) {
  std::size_t start = 0;
  while (start < text.size() && is_blank(text[start])) ++start;
  std::size_t end = start;
  while (end < text.size() && !is_blank(text[end])) ++end;
  const std::string_view word = text.substr(start, end - start);
  text.remove_prefix(end);
  return word;
}

// Reaching `limit` without the blank line is no failure: the loop ends and the bytes read so far
// are returned, so a caller may get a head that was cut short.
Task<std::optional<std::string>> read_until_head_end(tcp::socket& socket, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    auto [error, got] = co_await socket.async_read_some(asio::buffer(bytes.data() + used, limit - used), as_result);
    if (error || got == 0) co_return std::nullopt;
    // The end may straddle two reads.
    const std::size_t from = used >= kHeadEnd.size() - 1 ? used - (kHeadEnd.size() - 1) : 0;
    used += got;
    // The search goes back three bytes into what was already read. With 10 bytes held it starts at
    // 7, so a "\r\n\r" at 7 to 9 is completed by a "\n" arriving next, without searching the older
    // bytes again.
    if (std::string_view(bytes).substr(0, used).find(kHeadEnd, from) != std::string_view::npos) break;
  }
  // The buffer was allocated at the full limit; this drops the unused zero bytes before the text
  // is repaired.
  bytes.resize(used);
  std::string text;
  json::append_repaired_utf8(text, bytes);
  co_return text;
}

}  // namespace

Task<std::optional<uid_t>> find_browser_owner(const tcp::socket& socket) {
  co_return co_await net::connected_peer_owner(socket, net::find_tcp_socket_owner);
}

Task<bool> is_own_users_browser(const tcp::socket& socket, const BrowserOwner& owner) {
  const std::optional<uid_t> uid = co_await owner.owner_of(socket);
  co_return net::is_own_user_peer(uid, owner.own_uid, kSignInLogTarget, kForeignBrowserText);
}

Result<tcp::acceptor> listen_on_loopback(const asio::any_io_executor& executor, std::uint16_t port) {
  return listen_on_address(executor, asio::ip::address_v4::loopback(), port);
}

// Each step runs only if the one before succeeded, so `error` keeps the first failure and its text
// is what the caller gets.
Result<tcp::acceptor> listen_on_address(const asio::any_io_executor& executor, const asio::ip::address& address,
                                        std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(address, port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  // The connections of an earlier attempt linger in TIME_WAIT on the fixed
  // port; another listener on it is still refused.
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(error.message());
  return acceptor;
}

// Needed when the listener was bound to port 0, where only the socket knows which port the system
// chose.
std::uint16_t local_port(const tcp::acceptor& acceptor) {
  boost::system::error_code error;
  const tcp::endpoint endpoint = acceptor.local_endpoint(error);
  return error ? 0 : endpoint.port();
}

// The outer optional is empty when the deadline passed, the inner one when the read itself failed;
// callers see nullopt for both.
Task<std::optional<std::string>> read_request_head(tcp::socket& socket, std::size_t limit, Clock::Duration deadline) {
  auto read = co_await with_deadline(read_until_head_end(socket, limit), deadline);
  if (!read) co_return std::nullopt;
  co_return std::move(*read);
}

// `answer` is taken by value so that the bytes live in the coroutine's frame until the write
// completes. The sending side is shut down before the close, and errors of both are ignored
// because the exchange is over by then.
Task<void> answer_and_close(tcp::socket& socket, std::string answer) {
  co_await asio::async_write(socket, asio::buffer(answer), as_result);
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

std::optional<RequestLine> parse_request_line(std::string_view request) {
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  const std::string_view method = next_word(line);
  const std::string_view target = next_word(line);
  if (method.empty() || target.empty()) return std::nullopt;
  return RequestLine{std::string(method), std::string(target)};
}

// For "GET / HTTP/1.1\r\nHost: a\r\n\r\n" the result is "Host: a\r\n": the line break of the last
// header stays and the blank line is left out. A request without any LF has no header lines and
// gives an empty view.
std::string_view header_block(std::string_view request) {
  const std::size_t first = request.find('\n');
  if (first == std::string_view::npos) return {};
  std::string_view rest = request.substr(first + 1);
  std::size_t at = 0;
  while (at < rest.size()) {
    const std::size_t end = rest.find('\n', at);
    std::string_view line = rest.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.ends_with('\r')) line.remove_suffix(1);
    // `at` is the start of the empty line, so the cut falls just after the previous line's LF.
    if (line.empty()) return rest.substr(0, at);
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return rest;
}

}  // namespace zelto::provider_auth
