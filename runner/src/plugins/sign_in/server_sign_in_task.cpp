/*
 * Carries a server's sign-in from start to recorded outcome. server_sign_in_outcome takes one of
 * two paths, polling for a device code or opening a page and waiting on a callback listener, and
 * both end in the same kind of result. run_server_sign_in wraps it, hands that result to
 * finish_server_sign_in, and only then reports through the one-shot sender.
 */
#include "runner/src/plugins/sign_in/server_sign_in_task.hpp"

#include <boost/asio/this_coro.hpp>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/http/http_client.hpp"
#include "runner/src/plugins/mcp/browser_sign_in.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"
#include "runner/src/plugins/mcp_tools/device_code_sign_in.hpp"
#include "runner/src/plugins/sign_in/callback_listener.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"

namespace zelto::sign_in {

Task<Result<json::Value>> server_sign_in_outcome(std::shared_ptr<app::App> app, mcp::SignInOperations& operations,
                                                 SignInPageOpener& opener, const mcp::ServerSignInJob& job) {
  // A device code needs no redirect, so this path ends before a listener is bound and leaves the
  // opener unused.
  if (job.device_code) {
    mcp_tools::DeviceCodeSignIn by_code{job.plugin,      job.server,   *job.device_code, job.scopes, job.display_name,
                                  job.settings.client_id.value_or(""), job.card};
    Task<Result<json::Value>> polled = mcp_tools::run_device_code_sign_in(std::move(app), operations, std::move(by_code));
    co_return co_await std::move(polled);
  }
  const auto executor = co_await boost::asio::this_coro::executor;
  // Either setting alone is enough: with only callback_port set to 8080, the configured listener
  // gets that port and no URL.
  const bool configured = job.settings.callback_url || job.settings.callback_port;
  auto listened = configured ? listen_for_configured_callback(executor, job.settings.callback_port,
                                                              job.settings.callback_url)
                             : listen_for_sign_in_callback(executor);
  if (!listened) co_return std::move(listened).error();
  CallbackListener listener = std::move(*listened);
  listener.owner = opener.browser_owner();

  // Read while the listener is still held here; it is moved into the wait further down.
  std::string redirect_uri = callback_redirect_uri(listener);
  const mcp::HostHttp http{app::http_client(*app), mcp::kSignInRequestLimit};
  // Copies, because the job is only borrowed and run_server_sign_in still reads its names and card
  // afterwards.
  std::string server_url = job.url;
  std::string display_name = job.display_name;
  mcp::OAuthSettings settings = job.settings;
  std::vector<std::string> scopes = job.scopes;
  // A failed start or a browser that does not open drops the listener, and
  // with it the port, as this frame ends.
  Task<Result<mcp::BeganAuthorization>> beginning =
      mcp::begin_sign_in_with_timeout(app::clock(*app), std::move(redirect_uri), http, std::move(server_url),
                                      std::move(display_name), std::move(settings), std::move(scopes));
  ZELTO_CO_TRY(mcp::BeganAuthorization began, co_await std::move(beginning));
  // The URL is passed as a copy, since its state is read from it again for the wait.
  Task<Status> opening = opener.open(app, began.url);
  ZELTO_CO_TRY_STATUS(co_await std::move(opening));
  Task<Result<std::string>> waited = wait_for_sign_in_callback(
      std::move(listener), job.display_name, sign_ins::query_state(began.url).value_or(""), kBrowserWaitLimit);
  ZELTO_CO_TRY(std::string callback_url, co_await std::move(waited));
  Task<Result<json::Value>> exchanged = mcp::complete_authorization_code(
      std::move(began.pending), std::move(callback_url), job.display_name, app::clock(*app).wall_seconds());
  co_return co_await std::move(exchanged);
}

// The job and the shared pointers live in this frame, which is why the inner call can take plain
// references to them.
Task<void> run_server_sign_in(std::shared_ptr<app::App> app, std::shared_ptr<mcp::SignInOperations> operations,
                              std::shared_ptr<SignInPageOpener> opener, mcp::ServerSignInJob job,
                              OneshotSender<std::optional<std::string>> done) {
  Task<Result<json::Value>> running = server_sign_in_outcome(app, *operations, *opener, job);
  Result<json::Value> outcome = co_await std::move(running);
  // The error text is copied out before the outcome is moved into the recording; on success the
  // report stays empty.
  std::optional<std::string> report;
  if (!outcome) report = outcome.error().message();
  // Capturing by reference works because this frame stays suspended, with its locals alive, until
  // the blocking call is over.
  co_await run_blocking([&] {
    operations->finish_server_sign_in(*app, job.plugin, job.server, job.display_name, job.card, std::move(outcome));
  });
  // Sent last, so whoever receives the report finds the outcome already recorded.
  done.send(std::move(report));
}

}  // namespace zelto::sign_in
