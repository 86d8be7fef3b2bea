#include "runner/src/api/plugin_api/plugin_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "runner/src/plugins/installed/manifest_check.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_requests.hpp"
#include "runner/src/plugins/marketplace/marketplace_search.hpp"
#include "runner/src/plugins/marketplace/marketplace_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/sign_ins/sign_in_handles.hpp"

namespace zelto::plugin_api {
namespace {

using local_api::MethodCall;
using local_api::MethodOutcome;
using Runners = std::shared_ptr<bot_api::RunnerRequests>;

json::Value param_or_null(const json::Value& params, std::string_view key) {
  const json::Value* member = api_params::find_param(params, key);
  return member != nullptr ? *member : json::Value();
}

json::Value wrapped_status(json::Value answer) { return json::Object{{"status", std::move(answer)}}; }

// The manifest a call installs: the one it carries under `manifest`, else
// the marketplace's plugin of that exact id.
Task<Result<plugins::Manifest>> manifest_to_install(app::App& app, const json::Value& params) {
  if (const json::Value* given = api_params::find_param(params, "manifest")) {
    co_return installed::manifest_from_json(*given);
  }
  ZELTO_CO_TRY(const std::string plugin_id, api_params::require_string_param(params, "plugin_id"));
  const marketplace::SharedIndex index = co_await marketplace::fresh_marketplace_index(app);
  const plugins::Manifest* found = marketplace::find_plugin_manifest(*index, plugin_id);
  if (found == nullptr) co_return fail(no_marketplace_plugin_text(plugin_id));
  co_return *found;
}

Task<MethodOutcome> install(MethodCall call, Runners runners) {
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
  std::optional<std::string_view> passed_on;
  bool wrap_status = false;
};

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

Task<MethodOutcome> cancel_sign_in(MethodCall call) {
  const std::optional<std::string> sign_in = api_params::optional_string_param(call.params, "sign_in");
  sign_ins::cancel_plugin_sign_in(*call.app, sign_in ? std::optional<std::string_view>(*sign_in) : std::nullopt);
  co_return json::Value();
}

}  // namespace

std::string no_marketplace_plugin_text(std::string_view plugin_id) {
  return "No plugin " + std::string(plugin_id) + " in the marketplace";
}

void register_plugin_methods(local_api::MethodRegistry& methods, Runners runners) {
  methods.add("plugins.install", [runners](MethodCall call) { return install(std::move(call), runners); });
  const std::pair<std::string_view, Forwarded> forwarded[] = {
      {"plugins.uninstall", {"plugins.uninstall", std::nullopt}},
      {"plugins.detail", {"plugins.detail", std::nullopt}},
      {"plugins.sign_out", {"plugins.sign_out", "server"}},
      {"plugins.set_variables", {"plugins.variables", "variables", true}},
  };
  for (const auto& [name, how] : forwarded) {
    methods.add(std::string(name), [runners, how](MethodCall call) { return forward(std::move(call), runners, how); });
  }
  methods.add("plugins.auth.cancel", cancel_sign_in);
}

}  // namespace zelto::plugin_api
