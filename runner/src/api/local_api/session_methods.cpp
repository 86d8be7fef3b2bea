/*
 * Answers a client's first questions about this App and changes its relay URL. A greeting is
 * assembled directly in its coroutine from identity and relay state, while the full status
 * snapshot and the URL change run on the blocking pool. The greeting and the URL change both read
 * the URL back from the relay link state, so they report it the same way, with null for none.
 */
#include "runner/src/api/local_api/session_methods.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/user_agent.hpp"
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"

namespace zelto::local_api {
namespace {

// An absent text becomes JSON null, so the key stays in the reply; an empty text remains a string.
json::Value text_or_null(const std::optional<std::string>& text) { return text ? json::Value(*text) : json::Value(); }

Task<MethodOutcome> hello(MethodCall call) { co_return hello_result(*call.app); }

Task<MethodOutcome> bootstrap(MethodCall call) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // Neither refresh is awaited, so the reply does not wait for them and the snapshot may predate
  // their results.
  marketplace::spawn_catalog_refresh(executor, call.app);
  marketplace::spawn_marketplace_refresh(executor, call.app);
  std::shared_ptr<app::App> app = call.app;
  // The lambda holds its own shared pointer, which keeps the App alive while the pool thread
  // works.
  auto take_snapshot = [app] { return roster::status_snapshot(*app); };
  json::Value snapshot = co_await run_blocking(std::move(take_snapshot));
  co_return snapshot;
}

}  // namespace

json::Value hello_result(const app::App& app) {
  json::Object result;
  result.set("version", std::string(program_version));
  result.set("has_identity", identity::holds_machine_record(app));
  result.set("is_identity_device", identity::holds_identity_file(app));
  result.set("device_id", text_or_null(identity::this_device_id(app)));
  result.set("relay_url", text_or_null(relay_link::relay_url(app)));
  // The two flags are loaded separately, so a change between the loads can show in one and not the
  // other.
  result.set("relay_connected", relay_link::room(app).connected.load());
  result.set("relay_update_required", relay_link::room(app).update_required.load());
  const auto error = relay_link::relay_error_for_clients(app);
  result.set("relay_error", error ? roster::write_relay_error_value(*error) : json::Value());
  return result;
}

MethodOutcome config_set(app::App& app, const json::Value& params) {
  if (const json::Value* value = api_params::find_param(params, "relay_url")) {
    // Stays empty for a value that is not a string: {"relay_url": 5} passes nullopt on, which
    // clears the URL. Without the key this block is skipped and the call only reads the URL.
    std::optional<std::string_view> url;
    if (value->is_string()) url = value->as_string();
    ZELTO_TRY_STATUS(relay_link::set_relay_url(app, url));
  }
  json::Object result;
  result["relay_url"] = text_or_null(relay_link::relay_url(app));
  return json::Value(std::move(result));
}

std::vector<MethodEntry> session_methods() {
  return {
      {"hello", hello},
      {"bootstrap", bootstrap},
      {"config.set", blocking_method(config_set)},
  };
}

}  // namespace zelto::local_api
