#include "runner/src/serve/run_serve.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>

#include "base/src/base/log.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/app/command_runs.hpp"
#include "runner/src/local_api/method_registry.hpp"
#include "runner/src/local_api/ws_connection.hpp"
#include "runner/src/serve/startup_steps.hpp"

namespace zelto::cli {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

constexpr std::string_view log_target = "zelto::ws";

http::response<http::string_body> answer(const http::request<http::string_body>& request) {
  auto reply = [&](http::status status, std::string body) {
    http::response<http::string_body> response{status, request.version()};
    response.set(http::field::content_type, "text/plain; charset=utf-8");
    response.keep_alive(request.keep_alive());
    response.body() = std::move(body);
    response.prepare_payload();
    return response;
  };
  const std::string_view target = request.target();
  if (target == "/") {
    if (request.method() != http::verb::get) return reply(http::status::method_not_allowed, "");
    return reply(http::status::ok, "zelto");
  }
  return reply(http::status::not_found, "");
}

// What every connection of the listener shares.
struct LocalApi {
  std::shared_ptr<app::App> app;
  std::shared_ptr<const local_api::MethodRegistry> methods;
};

asio::awaitable<void> serve_connection(tcp::socket socket, LocalApi api) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    local_api::UpgradeRequest request;
    auto [read_error, read_size] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (read_error) co_return;
    // The WebSocket route takes the connection over, broken handshakes and
    // refused origins included.
    if (request.target() == "/ws") {
      co_await local_api::upgrade_api_socket(std::move(stream), std::move(request), std::move(api.app),
                                             std::move(api.methods));
      co_return;
    }
    http::response<http::string_body> response = answer(request);
    const bool keep_alive = response.keep_alive();
    auto [write_error, written] = co_await http::async_write(stream, response, asio::as_tuple(asio::use_awaitable));
    if (write_error || !keep_alive) co_return;
  }
}

asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, LocalApi api) {
  for (;;) {
    auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
    if (error) continue;
    asio::co_spawn(acceptor.get_executor(), serve_connection(std::move(socket), api), asio::detached);
  }
}

// Not readable: alive. Readable, or no pidfd at all (gone, or not ours to
// watch): gone.
bool process_gone(std::uint32_t pid) {
  const long fd = ::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0);
  if (fd < 0) return true;
  pollfd poll_fd{static_cast<int>(fd), POLLIN, 0};
  const int ready = ::poll(&poll_fd, 1, 0);
  ::close(static_cast<int>(fd));
  return ready != 0;
}

asio::awaitable<void> watch_parent_process(std::uint32_t pid, std::shared_ptr<app::App> app) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    if (process_gone(pid)) {
      log::info(log_target, "parent exited; stopping", {{"pid", static_cast<std::uint64_t>(pid)}});
      // Every command card shows the stop before the process is gone.
      app::stop_command_sessions_on_quit(*app);
      std::fflush(stdout);
      std::fflush(stderr);
      ::_exit(0);
    }
  }
}

}  // namespace

std::string bind_failed_text(std::uint16_t port, std::string_view system_error) {
  return "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::string(system_error) +
         ". Is another zelto serve running?";
}

Status run_serve(const ServeOptions& options, std::shared_ptr<app::App> app) {
  asio::io_context context;
  tcp::acceptor acceptor(context);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(bind_failed_text(options.port, error.message()));
  // Bots' commands reach this serve on the port it really bound.
  app->bound_port.store(acceptor.local_endpoint().port(), std::memory_order_release);

  const std::string address = "127.0.0.1:" + std::to_string(options.port);
  log::info(log_target, "zelto serve", {{"addr", std::string_view(address)}});
  std::unique_ptr<StartupSteps> steps = serve_startup_steps(app, context.get_executor());
  std::function<void()> start_parent_watcher;
  if (options.parent_pid) {
    start_parent_watcher = [&] {
      asio::co_spawn(context, watch_parent_process(*options.parent_pid, app), asio::detached);
    };
  }
  run_startup_steps(*steps, start_parent_watcher);
  LocalApi api{std::move(app), std::make_shared<const local_api::MethodRegistry>(local_api::standard_methods())};
  asio::co_spawn(context, accept_loop(acceptor, std::move(api)), asio::detached);
  if (options.ready_stdout) {
    const std::string line =
        "{\"event\":\"ready\",\"port\":" + std::to_string(acceptor.local_endpoint().port()) + "}\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      return fail("cannot write the readiness line to standard output");
    }
  }
  context.run();
  return ok_status();
}

}  // namespace zelto::cli
