/*
 * Checks the parameters of plugin calls and sends each piece of work to the Runner that the call
 * names. Installing first settles on a manifest, and the simpler methods go through one
 * table-driven forwarder. Connecting splits on where the plugin lives: on this Device the request
 * is routed directly, elsewhere it becomes a remote sign-in that also gets the page opener.
 * Cancelling a sign-in is the exception, as it acts on the local App and names no Runner. A failed
 * check or request ends the method early with its own error.
 */
#include "runner/src/api/plugin_api/plugin_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "runner/src/plugins/installed/manifest_check.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/sign_in/remote_sign_in.hpp"
#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::plugin_api {
namespace {

using local_api::MethodCall;
using local_api::MethodOutcome;
using Runners = std::shared_ptr<requests::RunnerRequests>;
using Opener = std::shared_ptr<sign_in::SignInPageOpener>;

// Lets a forwarded body carry an explicit null where the caller left the member out.
json::Value param_or_null(const json::Value& params, std::string_view key) {
  const json::Value* member = api_params::find_param(params, key);
  return member != nullptr ? *member : json::Value();
}

// Puts the Runner's whole answer under `status`: an answer X becomes {"status": X}.
json::Value wrapped_status(json::Value answer) { return json::Object{{"status", std::move(answer)}}; }

// The manifest a call installs: the one it carries under `manifest`, else
// the marketplace's plugin of that exact id.
Task<Result<plugins::Manifest>> manifest_to_install(app::App& app, const json::Value& params) {
  // A given manifest wins: `plugin_id` is then not required and the marketplace index is not
  // fetched.
  if (const json::Value* given = api_params::find_param(params, "manifest")) {
    co_return installed::manifest_from_json(*given);
  }
  ZELTO_CO_TRY(const std::string plugin_id, api_params::require_string_param(params, "plugin_id"));
  const marketplace::SharedIndex index = co_await marketplace::fresh_marketplace_index(app);
  const plugins::Manifest* found = marketplace::find_plugin_manifest(*index, plugin_id);
  if (found == nullptr) co_return fail(no_marketplace_plugin_text(plugin_id));
  // `found` points at a manifest of the index, so the result is a copy that does not depend on
  // `index`, which is released when this coroutine ends.
  co_return *found;
}

Task<MethodOutcome> install(MethodCall call, Runners runners) {
  // Checked before the manifest is looked up, so a call without a Runner fails without waiting for
  // the marketplace.
  ZELTO_CO_TRY(std::string runner_id, api_params::require_string_param(call.params, "runner_id"));
  ZELTO_CO_TRY(const plugins::Manifest manifest, co_await manifest_to_install(*call.app, call.params));
  const bool from_marketplace = api_params::find_param(call.params, "plugin_id") != nullptr;
  json::Object body{{"manifest", plugins::manifest_to_value(manifest)},
                    {"source", from_marketplace ? installed::marketplace_install_source
                                                : installed::inline_install_source}};
  Task<Result<json::Value>> routed =
      installed::route_plugin_request(call.app, *runners, std::move(runner_id), "plugins.install", std::move(body));
  ZELTO_CO_TRY(json::Value answer, co_await std::move(routed));
  co_return wrapped_status(std::move(answer));
}

// The methods whose body is `plugin_id` and, where named, one more member
// passed on as the params hold it.
struct Forwarded {
  std::string_view verb;
  // Names both the parameter read from the call and the member written to the body. With nullopt
  // the body holds `plugin_id` alone.
  std::optional<std::string_view> passed_on;
  bool wrap_status = false;
};

// Sends `how.verb`, which may differ from the local method's name: `plugins.set_variables` goes
// out as `plugins.variables`, with `plugin_id` and `variables` in its body and the answer wrapped
// in `status`.
Task<MethodOutcome> forward(MethodCall call, Runners runners, Forwarded how) {
  ZELTO_CO_TRY(std::string runner_id, api_params::require_string_param(call.params, "runner_id"));
  ZELTO_CO_TRY(std::string plugin_id, api_params::require_string_param(call.params, "plugin_id"));
  json::Object body{{"plugin_id", std::move(plugin_id)}};
  if (how.passed_on) body.set(std::string(*how.passed_on), param_or_null(call.params, *how.passed_on));
  Task<Result<json::Value>> routed = installed::route_plugin_request(call.app, *runners, std::move(runner_id),
                                                                   std::string(how.verb), std::move(body));
  ZELTO_CO_TRY(json::Value answer, co_await std::move(routed));
  if (how.wrap_status) co_return wrapped_status(std::move(answer));
  co_return answer;
}

// While this Device's own id is unknown the answer is false, so `connect` then treats the named
// Runner as a remote one.
bool is_this_device(const app::App& app, std::string_view runner_id) {
  const std::optional<std::string> here = identity::this_device_id(app);
  return here && *here == runner_id;
}

// The plugin's name as its Runner publishes it, else its id.
std::string published_plugin_name(const app::App& app, const std::string& runner_id, const std::string& plugin_id) {
  if (const std::optional<roster::Device> device = app.find_device(runner_id)) {
    for (const roster::PluginStatus& status : device->plugins) {
      if (status.id == plugin_id) return status.name;
    }
  }
  // Reached when the Device is not found as well as when it does not list the plugin, so the name
  // is not empty for lack of a roster entry.
  return plugin_id;
}

Task<MethodOutcome> connect(MethodCall call, Runners runners, Opener opener) {
  ZELTO_CO_TRY(std::string runner_id, api_params::require_string_param(call.params, "runner_id"));
  ZELTO_CO_TRY(std::string plugin_id, api_params::require_string_param(call.params, "plugin_id"));
  const std::optional<std::string> server = api_params::optional_string_param(call.params, "server");
  // `server` is sent as null when the call names none. `plugin_id` is copied here because the
  // remote path below still needs it.
  json::Object body{{"plugin_id", json::Value(plugin_id)}, {"server", server ? json::Value(*server) : json::Value()}};
  if (is_this_device(*call.app, runner_id)) {
    Task<MethodOutcome> here = installed::route_plugin_request(call.app, *runners, std::move(runner_id),
                                                             "plugins.connect", json::Value(std::move(body)));
    co_return co_await std::move(here);
  }
  // Looked up before the next statement moves both ids away.
  std::string name = published_plugin_name(*call.app, runner_id, plugin_id);
  sign_in::RemoteSignIn sign_in{std::move(runner_id), "plugins.connect", std::move(body),
                                         std::move(plugin_id), std::move(name)};
  Task<MethodOutcome> signing_in =
      sign_in::run_plugin_sign_in(call.app, std::move(runners), std::move(opener), std::move(sign_in));
  co_return co_await std::move(signing_in);
}

Task<MethodOutcome> cancel_sign_in(MethodCall call) {
  const std::optional<std::string> sign_in = api_params::optional_string_param(call.params, "sign_in");
  // The view points into the local `sign_in`, which lives through this call. Without the parameter
  // nullopt is passed, and either way the method answers null.
  call.app->cancel_plugin_sign_in(sign_in ? std::optional<std::string_view>(*sign_in) : std::nullopt);
  co_return json::Value();
}

}  // namespace

std::string no_marketplace_plugin_text(std::string_view plugin_id) {
  return "No plugin " + std::string(plugin_id) + " in the marketplace";
}

std::vector<local_api::MethodEntry> plugin_methods(Runners runners, Opener opener) {
  // Makes a handler for one row of the forwarding table. The lambda owns its copy of `how`, whose
  // string views refer to literals in the table below, so a row should not be built from temporary
  // strings.
  const auto forwarded = [runners](Forwarded how) -> local_api::MethodHandler {
    return [runners, how](MethodCall call) { return forward(std::move(call), runners, how); };
  };
  return {
      {"plugins.install", [runners](MethodCall call) { return install(std::move(call), runners); }},
      {"plugins.uninstall", forwarded({"plugins.uninstall", std::nullopt})},
      {"plugins.set_variables", forwarded({"plugins.variables", "variables", true})},
      {"plugins.connect",
       [runners, opener](MethodCall call) { return connect(std::move(call), runners, opener); }},
      {"plugins.auth.cancel", cancel_sign_in},
      {"plugins.detail", forwarded({"plugins.detail", std::nullopt})},
      {"plugins.sign_out", forwarded({"plugins.sign_out", "server"})},
  };
}

}  // namespace zelto::plugin_api
