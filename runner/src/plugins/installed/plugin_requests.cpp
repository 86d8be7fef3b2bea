/*
 * Takes a request by its method name and either sends it to another Runner or runs it here. A
 * local method is looked up first among the sign-in arms, which return tasks and are awaited
 * directly, then among the plain arms, which are ordinary functions run on the blocking pool.
 * Uninstalling an mcp.json server branches off before the pool and becomes an edit of mcp.json.
 * The plain arms read their params, call the plugin operation and turn its result into JSON, with
 * null where there is no status to give.
 */
#include "runner/src/plugins/installed/plugin_requests.hpp"

#include <map>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/plugins/installed/manifest_check.hpp"
#include "runner/src/plugins/installed/mcp_json_link.hpp"
#include "runner/src/plugins/installed/plugin_installation.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/sign_in/sign_in_arms.hpp"
#include "runner/src/state/identity/identity_state.hpp"

namespace zelto::installed {
namespace {

using Outcome = Result<json::Value>;

// Params that are not an object and a missing key both give the shared null value, so callers need
// no separate check. The reference otherwise points into `params` and must not outlive it.
const json::Value& member_or_null(const json::Value& params, std::string_view key) {
  static const json::Value null_value;
  const json::Value* member = params.is_object() ? params.find(key) : nullptr;
  return member != nullptr ? *member : null_value;
}

// A member of another type counts as absent: a `plugin_id` of 5 gives the same "missing plugin_id"
// as none at all.
std::optional<std::string> text_member(const json::Value& params, std::string_view key) {
  const json::Value& member = member_or_null(params, key);
  if (!member.is_string()) return std::nullopt;
  return member.as_string();
}

Outcome status_answer(const roster::PluginStatus& status) { return roster::write_plugin_status_value(status); }

Outcome detail_arm(app::App& app, const json::Value& params) {
  const std::string plugin_id = ZELTO_TRY(require_plugin_id(params));
  return plugin_detail(app, plugin_id);
}

Outcome install_arm(app::App& app, const json::Value& params) {
  // A missing manifest reaches manifest_from_json as null, so the parser decides how that is
  // answered.
  const plugins::Manifest manifest = ZELTO_TRY(manifest_from_json(member_or_null(params, "manifest")));
  // A source that is absent or not a text becomes "inline"; an empty text is passed on as it is.
  const std::string source = text_member(params, "source").value_or(std::string(inline_install_source));
  return status_answer(ZELTO_TRY(install_plugin_from_manifest(app, manifest, source)));
}

Outcome sign_out_arm(app::App& app, const json::Value& params) {
  const std::string plugin_id = ZELTO_TRY(require_plugin_id(params));
  const std::optional<std::string> server = text_member(params, "server");
  const std::optional<roster::PluginStatus> status = ZELTO_TRY(sign_out_plugin(app, plugin_id, server));
  // A plugin that is not installed can still be signed out; it has no status, so the answer is
  // null.
  if (!status) return json::Value();
  return status_answer(*status);
}

Outcome uninstall_arm(app::App& app, const json::Value& params) {
  const std::string plugin_id = ZELTO_TRY(require_plugin_id(params));
  ZELTO_TRY_STATUS(uninstall_plugin(app, plugin_id));
  return json::Value();
}

Outcome variables_arm(app::App& app, const json::Value& params) {
  // Parsed before the id is read, so a request with both wrong gets the "variables: " error.
  auto values = json::from_value<std::map<std::string, std::string>>(member_or_null(params, "variables"));
  if (!values.ok()) return fail("variables: " + values.error().message());
  const std::string plugin_id = ZELTO_TRY(require_plugin_id(params));
  const roster::PluginStatus status = ZELTO_TRY(set_plugin_variables(app, plugin_id, *values));
  // Filling in variables can be what makes a plugin ready, so sign-in cards still waiting for it
  // are marked connected here.
  if (status.state == roster::plugin_ready) app.mcp_host->mark_sign_in_cards_connected(app, status.id, status.name);
  return status_answer(status);
}

using Arm = Outcome (*)(app::App&, const json::Value&);

Arm find_arm(std::string_view method) {
  // Built on the first call and only read afterwards. The keys are string literals, so the views
  // stay valid.
  static const std::map<std::string_view, Arm> arms = {
      {"plugins.detail", detail_arm},     {"plugins.install", install_arm},     {"plugins.sign_out", sign_out_arm},
      {"plugins.uninstall", uninstall_arm}, {"plugins.variables", variables_arm},
  };
  const auto found = arms.find(method);
  return found == arms.end() ? nullptr : found->second;
}

using SignInArm = Task<Outcome> (*)(std::shared_ptr<app::App>, json::Value, std::optional<std::string>);

// These arms take the App, params and asker by value because their tasks can outlast the statement
// that started them.
SignInArm find_sign_in_arm(std::string_view method) {
  static const std::map<std::string_view, SignInArm> arms = {
      {"plugins.connect", sign_in::connect_plugin},
      {"plugins.sign_in.finish", sign_in::finish_remote_sign_in},
      {"plugins.sign_in.cancel", sign_in::cancel_remote_sign_in},
      {"permission.answer", sign_in::answer_permission},
  };
  const auto found = arms.find(method);
  return found == arms.end() ? nullptr : found->second;
}

}  // namespace

std::string unknown_request_text(std::string_view method) { return "Unknown request " + std::string(method); }

Result<std::string> require_plugin_id(const json::Value& params) {
  std::optional<std::string> id = text_member(params, "plugin_id");
  if (!id) return fail(std::string(missing_plugin_id_text));
  return std::move(*id);
}

Task<Result<json::Value>> handle_plugin_request(std::shared_ptr<app::App> shared_app, std::string method,
                                                json::Value params, std::optional<std::string> asker) {
  // Checked first because these arms wait without holding a blocking pool thread. The moves leave
  // this function's arguments empty, so the branch has to return.
  if (const SignInArm sign_in_arm = find_sign_in_arm(method)) {
    Task<Outcome> answer = sign_in_arm(std::move(shared_app), std::move(params), std::move(asker));
    co_return co_await std::move(answer);
  }
  app::App& app = *shared_app;
  const Arm arm = find_arm(method);
  if (arm == nullptr) co_return fail(unknown_request_text(method));
  // An mcp.json server leaves through an edit of mcp.json, which waits for
  // the edits under way.
  if (arm == uninstall_arm) {
    // A missing id is not answered here: it falls through to uninstall_arm, which fails with the
    // usual text.
    const Result<std::string> plugin_id = require_plugin_id(params);
    std::optional<std::string> holder = plugin_id.ok() ? mcp_json_holder(app, *plugin_id) : std::nullopt;
    // The edit is made by the server's name in mcp.json, which the lookup found from the plugin
    // id.
    if (holder) {
      Task<Status> removal = remove_mcp_json_server(app, std::move(*holder));
      ZELTO_CO_TRY_STATUS(co_await std::move(removal));
      co_return json::Value();
    }
  }
  // The arms write the plugin files and the store.
  auto work = [arm, &app, &params] { return arm(app, params); };
  // The work holds references to the App and the params. Both are kept by this coroutine's own
  // arguments, which live until the wait ends, so it must be awaited here and not left running.
  co_return co_await run_blocking(std::move(work));
}

Task<Result<json::Value>> route_plugin_request(std::shared_ptr<app::App> app, requests::RunnerRequests& runners,
                                               std::string runner_id, std::string method, json::Value params) {
  // When this Device has no id yet, no runner id can match and the request goes out through
  // `runners`.
  const std::optional<std::string> here = identity::this_device_id(*app);
  if (here && *here == runner_id) {
    // No asker is given, which marks the request as this Device's own.
    Task<Result<json::Value>> answer =
        handle_plugin_request(std::move(app), std::move(method), std::move(params), std::nullopt);
    co_return co_await std::move(answer);
  }
  // The App is passed by reference while `app` stays in this coroutine, which keeps it alive until
  // the answer or the time limit.
  Task<Result<json::Value>> answer = runners.request_runner_with_timeout(
      *app, std::move(runner_id), std::move(method), std::move(params), plugin_request_limit);
  co_return co_await std::move(answer);
}

}  // namespace zelto::installed
