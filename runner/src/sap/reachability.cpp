/*
 * Resolves a host, connects to it over TCP and sorts the outcome into a Reachability. open_stream
 * does the connecting for both connectors: one hands the open socket on, the other closes it and
 * keeps only the error code. probe_sap_system takes its connector as an argument, puts the time
 * limit around it and classifies the error that comes back. Failures of lookup and connect travel
 * as error codes in the results.
 */
#include "runner/src/sap/reachability.hpp"

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "base/src/base/async/deadline.hpp"
#include "runner/src/sap/detached_result.hpp"

namespace zelto::sap {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
// With this token an awaited operation returns its error code as the first tuple element instead
// of throwing it.
constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

Task<ResolvedHost> resolve_now(std::string host, std::uint16_t port) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  const std::string service = std::to_string(port);
  auto [error, results] = co_await resolver.async_resolve(host, service, as_result);
  ResolvedHost resolved{error, {}};
  for (const auto& result : results) resolved.endpoints.push_back(result.endpoint());
  co_return resolved;
}

Task<TcpConnectOutcome> open_stream(std::string host, std::uint16_t port) {
  ResolvedHost resolved = co_await resolve_host(std::move(host), port);
  // A failed lookup is returned with its own error code, and no connect is tried.
  if (resolved.error) co_return TcpConnectOutcome{resolved.error, {}};
  auto executor = co_await asio::this_coro::executor;
  tcp::socket socket(executor);
  // Endpoints are tried in the resolver's order until one accepts; if none does, the error is that
  // of the last attempt.
  auto [error, endpoint] = co_await asio::async_connect(socket, resolved.endpoints, as_result);
  if (error) co_return TcpConnectOutcome{error, {}};
  co_return TcpConnectOutcome{{}, std::move(socket)};
}

Task<boost::system::error_code> connect_once(std::string host, std::uint16_t port) {
  TcpConnectOutcome outcome = co_await open_stream(std::move(host), port);
  if (outcome.socket) {
    // The connect has already given its answer, so a failing close must not change the outcome.
    boost::system::error_code ignored;
    outcome.socket->close(ignored);
  }
  co_return outcome.error;
}

}  // namespace

Task<ResolvedHost> resolve_host(std::string host, std::uint16_t port) {
  // The host is moved into the detached task, which therefore owns its copy even if the caller
  // stops waiting. An empty result is reported as operation_aborted, so callers have just one
  // error path.
  std::optional<ResolvedHost> resolved = co_await run_detached(resolve_now(std::move(host), port));
  if (!resolved) co_return ResolvedHost{asio::error::make_error_code(asio::error::operation_aborted), {}};
  co_return std::move(*resolved);
}

json::Value reachability_to_value(const Reachability& reachability) { return json::to_value(reachability); }

std::optional<int> two_digit_instance(std::string_view instance) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (instance.size() != 2 || !digit(instance[0]) || !digit(instance[1])) return std::nullopt;
  return (instance[0] - '0') * 10 + (instance[1] - '0');
}

std::optional<SapGatewayTarget> sap_gateway_target(std::string_view name, std::string_view address,
                                                   std::string_view instance) {
  const std::optional<int> number = two_digit_instance(instance);
  if (address.empty() || !number) return std::nullopt;
  // Two digits reach 99 at most, so the port lies between 3300 and 3399 and fits 16 bits; "07"
  // gives 3307.
  return SapGatewayTarget{std::string(name), std::string(address), static_cast<std::uint16_t>(3300 + *number)};
}

std::string_view classify_unreachable(const boost::system::error_code& error) {
  // The errno constants have their meaning only in these two categories. A resolver error has a
  // category of its own, and its number could equal one of them by chance.
  if (error.category() == boost::system::system_category() || error.category() == boost::system::generic_category()) {
    switch (error.value()) {
      case EHOSTUNREACH:
      case ENETUNREACH:
      case ETIMEDOUT:
      case EHOSTDOWN: return vpn_down_reason;
      default: break;
    }
  }
  return system_unreachable_reason;
}

SapConnector tcp_connector() { return connect_once; }

TcpStreamConnector tcp_stream_connector() { return open_stream; }

Task<Reachability> probe_sap_system(const SapConnector& connect, std::string address, std::uint16_t port) {
  Task<boost::system::error_code> attempt = connect(std::move(address), port);
  std::optional<boost::system::error_code> outcome = co_await with_deadline(std::move(attempt), probe_time_limit);
  // No answer within the limit is treated like ETIMEDOUT, as a missing network path.
  if (!outcome) co_return Reachability{std::string(vpn_down_reason), false, false};
  if (!*outcome) co_return Reachability{std::nullopt, true, true};
  const std::string_view reason = classify_unreachable(*outcome);
  // A refused connection, for example, classifies as system_unreachable and yields vpn_up true
  // with reachable false: something on the path answered, but not the gateway port.
  co_return Reachability{std::string(reason), reason == system_unreachable_reason, false};
}

}  // namespace zelto::sap
