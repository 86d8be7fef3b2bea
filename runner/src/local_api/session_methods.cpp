/*
 * Answers the two calls that give a client its picture of this Runner. hello reads a few fields
 * straight from the App, while bootstrap starts background refreshes and then replies with a full
 * snapshot. That reply does not wait for the refreshes, so it may still show the documents as they
 * were before them.
 */
#include "runner/src/local_api/session_methods.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/user_agent.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/app/catalog_source.hpp"
#include "runner/src/app/identity_state.hpp"
#include "runner/src/app/relay_settings.hpp"
#include "runner/src/app/status_snapshot.hpp"
#include "runner/src/local_api/method_registry.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view log_target = "zelto::local_api";

// An absent text becomes JSON null, so its key stays in the reply.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

Task<MethodOutcome> hello(MethodCall call) { co_return hello_result(*call.app); }

// Keeps the App alive until the refresh ends; a failure is only logged.
template <class Source>
Task<void> refresh_document(std::shared_ptr<app::App> app, Source* source, std::string_view what) {
  // `source` is a bare pointer into the App, valid across this suspension only because the
  // coroutine's own `app` parameter holds a reference.
  const Status refreshed = co_await source->refresh();
  if (!refreshed) log::warn(log_target, what, {{"error", refreshed.error().message()}});
}

// Starts a refresh without waiting for it, and does nothing when the App has no such source or its
// updates are off. `what` is a view kept until the refresh ends, so pass text that outlives the
// call, such as a string literal.
template <class Source>
void spawn_refresh(const boost::asio::any_io_executor& executor, const std::shared_ptr<app::App>& app, Source* source,
                   std::string_view what) {
  if (source == nullptr || !source->updates_enabled()) return;
  spawn_detached(executor, refresh_document(app, source, what));
}

Task<MethodOutcome> bootstrap(MethodCall call) {
  // The refreshes are spawned on the executor this call runs on.
  const auto executor = co_await boost::asio::this_coro::executor;
  spawn_refresh(executor, call.app, call.app->catalog.get(), "refreshing the model catalog");
  spawn_refresh(executor, call.app, call.app->marketplace.get(), "refreshing the marketplace index");
  std::shared_ptr<app::App> app = call.app;
  // The lambda holds its own reference, so the App outlives the snapshot work handed to
  // run_blocking.
  auto take_snapshot = [app] { return app::status_snapshot(*app); };
  json::Value snapshot = co_await run_blocking(std::move(take_snapshot));
  co_return snapshot;
}

}  // namespace

// The same keys are set in each reply; a missing device id, relay URL or relay error shows as
// null.
json::Value hello_result(const app::App& app) {
  json::Object result;
  result.set("version", std::string(program_version));
  result.set("has_identity", app.holds_machine_record());
  result.set("is_identity_device", app.holds_identity_file());
  result.set("device_id", text_or_null(app::this_device_id(app)));
  result.set("relay_url", text_or_null(app::relay_url(app)));
  result.set("relay_connected", app.relay_connected.load());
  result.set("relay_update_required", app.relay_update_required.load());
  // One copy serves both the test and the written value, so a change of the error in between
  // cannot split them.
  const auto error = app.relay_error.copy();
  result.set("relay_error", error ? roster::write_relay_error_value(*error) : json::Value());
  return result;
}

void add_session_methods(MethodRegistry& methods) {
  methods.add("hello", hello);
  methods.add("bootstrap", bootstrap);
}

}  // namespace zelto::local_api
