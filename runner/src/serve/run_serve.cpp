#include "runner/src/serve/run_serve.hpp"

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <cstdio>
#include <optional>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/runtime.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/freed_memory.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/api/local_api/local_server.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/serve/quit_serve.hpp"
#include "runner/src/serve/startup_steps.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/store/idle_store_cache.hpp"

namespace zelto::serve {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view log_target = "zelto::ws";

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

asio::awaitable<void> watch_parent_process(std::uint32_t pid, std::shared_ptr<app::App> app,
                                           OpenConnections open_connections) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(std::chrono::seconds(1));
    co_await timer.async_wait(asio::use_awaitable);
    if (process_gone(pid)) {
      log::info(log_target, "parent exited; stopping", {{"pid", static_cast<std::uint64_t>(pid)}});
      co_await quit_serve(app, open_connections);
    }
  }
}

// Steps 1 to 10, then the local server for the rest of the process.
Task<Status> serve_on_runtime(const ServeOptions& options, std::shared_ptr<app::App> app,
                              std::shared_ptr<local_api::LocalApi> api, tcp::acceptor& acceptor) {
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  std::unique_ptr<StartupSteps> steps = serve_startup_steps(app, executor);
  std::function<void()> start_parent_watcher;
  if (options.parent_pid) {
    start_parent_watcher = [&] {
      asio::co_spawn(executor, watch_parent_process(*options.parent_pid, app, api->open_connections), asio::detached);
    };
  }
  // The steps read the store and the data folder; what they start runs on
  // the executor they were given.
  co_await run_blocking([&] { run_startup_steps(*steps, start_parent_watcher); });
  steps.reset();
  asio::co_spawn(executor, hand_back_freed_memory_while_running(), asio::detached);
  spawn_detached(executor, store::release_store_cache_as_use_falls(app));
  app.reset();
  if (options.ready_stdout) {
    const std::string line =
        "{\"event\":\"ready\",\"port\":" + std::to_string(acceptor.local_endpoint().port()) + "}\n";
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fflush(stdout) != 0) {
      co_return fail("cannot write the readiness line to standard output");
    }
  }
  co_await local_api::accept_local_connections(acceptor, std::move(api));
  co_return ok_status();
}

}  // namespace

std::string bind_failed_text(std::uint16_t port, std::string_view system_error) {
  return "cannot bind 127.0.0.1:" + std::to_string(port) + ": " + std::string(system_error) +
         ". Is another zelto serve running?";
}

std::string start_failed_text(std::string_view system_error) {
  return "cannot start zelto serve: " + std::string(system_error);
}

Status run_serve(const ServeOptions& options, std::shared_ptr<app::App> app, Runtime& runtime) {
  // The event loop takes its descriptors (epoll, an eventfd, a timerfd) with
  // the first socket, and the signal watch one of its own: at the open-file
  // limit Asio throws there, which must end serve with an error, not an abort.
  std::optional<tcp::acceptor> listener;
  try {
    listener.emplace(runtime.executor());
  } catch (const boost::system::system_error& error) {
    return fail(start_failed_text(error.code().message()));
  }
  tcp::acceptor& acceptor = *listener;
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), options.port);
  boost::system::error_code error;
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) return fail(bind_failed_text(options.port, error.message()));
  // Bots' commands reach this serve on the port it really bound.
  app->bound_port.store(acceptor.local_endpoint().port(), std::memory_order_release);

  // The bound port, which differs from the asked one when that was 0.
  const std::string address = "127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
  log::info(log_target, "zelto serve", {{"addr", std::string_view(address)}});
  auto api = std::make_shared<local_api::LocalApi>();
  api->app = app;
  api->methods = std::make_shared<const local_api::MethodRegistry>(local_api::standard_methods());
  // On this thread, which blocks the quit signals from here on, so that
  // they wait in the descriptor for the read.
  try {
    quit_on_signals(runtime.executor(), app, api->open_connections);
  } catch (const boost::system::system_error& error) {
    return fail(start_failed_text(error.code().message()));
  }
  // The acceptor outlives the task that accepts on it: block_on returns
  // only once that task has ended.
  return runtime.block_on(serve_on_runtime(options, std::move(app), std::move(api), acceptor));
}

}  // namespace zelto::serve
