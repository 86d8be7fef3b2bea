/*
 * Answers the mcp.* requests, either on this Device or through another Runner. route_mcp_request
 * makes that choice, and handle_mcp_request then matches the method text and awaits one coroutine
 * per method. The coroutines that change a server check their params first, await the change, and
 * then describe the server afresh, so the answer shows the state after the change. A failed check
 * or change ends the request with its error text before anything is described. Work that blocks
 * goes through run_blocking, and lookups in the plugin state that happen here are made under the
 * plugin lock.
 */
#include "runner/src/plugins/mcp_json/mcp_requests.hpp"

#include <array>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/deadline.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/mcp/connect_configured_server.hpp"
#include "runner/src/plugins/mcp_json/change_application.hpp"
#include "runner/src/plugins/mcp_json/mcp_json_edits.hpp"
#include "runner/src/plugins/mcp_json/server_list.hpp"
#include "runner/src/plugins/mcp_json/server_plugin_record.hpp"
#include "runner/src/plugins/mcp_json/server_views.hpp"
#include "runner/src/plugins/mcp_tools/standard_server_sign_ins.hpp"
#include "runner/src/plugins/mcp_json/app_mcp_json.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::mcp_json {
namespace {

using Outcome = Result<json::Value>;
using AppPtr = std::shared_ptr<app::App>;

// Keep this in step with the comparisons in handle_mcp_request: a name added only here passes
// is_mcp_request_method but is answered with "Unknown request". The count is part of the type;
// raising it without adding a name leaves an empty entry, which an empty method would match.
constexpr std::array<std::string_view, 10> request_methods = {
    "mcp.list",   "mcp.get",       "mcp.save",      "mcp.remove",  "mcp.reload",
    "mcp.set_enabled", "mcp.hide_tool", "mcp.reconnect", "mcp.sign_in", "mcp.sign_out",
};

std::string unknown_request_text(std::string_view method) { return "Unknown request " + std::string(method); }

// A member that is absent and one of another type give the same error, so a 1 or the text "true"
// is refused, not converted.
Result<bool> require_bool(const json::Value& params, std::string_view key, std::string_view missing) {
  const json::Value* member = api_params::find_param(params, key);
  if (member == nullptr || !member->is_bool()) return fail(std::string(missing));
  return member->as_bool();
}

// Unlike require_bool, a member of another type is no error here: it reads as `otherwise`, just
// like an absent one.
bool bool_or(const json::Value& params, std::string_view key, bool otherwise) {
  const json::Value* member = api_params::find_param(params, key);
  return member != nullptr && member->is_bool() ? member->as_bool() : otherwise;
}

Task<Outcome> describe(AppPtr app, std::string name) {
  // The lambda refers to the coroutine's own parameters. They live in its frame until run_blocking
  // has been awaited, so the references hold while the work runs.
  auto work = [&app, &name] { return describe_mcp_server(app->home, *app->plugin_host.plugin_state, name); };
  co_return co_await run_blocking(std::move(work));
}

Task<Outcome> server_list(AppPtr app) {
  auto work = [&app]() -> Outcome { return list_mcp_servers(app->home, *app->plugin_host.plugin_state); };
  co_return co_await run_blocking(std::move(work));
}

// `params` is a reference to the value in handle_mcp_request's frame. It stays good across
// suspensions because that coroutine awaits this one; the same holds for the other coroutines here
// that take params by reference.
Task<Outcome> get_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  co_return co_await describe(std::move(app), std::move(name));
}

Task<Outcome> reload_arm(AppPtr app) {
  // A local of the coroutine, so it lives in the frame until the reload has been awaited. `app` is
  // moved on only after that, as `access` was made from the App it holds.
  mcp_json::AppMcpJson access(*app);
  // What the reload reports is dropped: the answer is the server list as it stands afterwards,
  // whatever the change was.
  Task<McpJsonChange> reload = reload_mcp_json(access.place());
  (void)co_await std::move(reload);
  co_return co_await server_list(std::move(app));
}

Task<Outcome> save_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  const json::Value* previous_member = api_params::find_param(params, "previous_name");
  std::optional<std::string> previous;
  // A previous_name that is not a string counts as absent and gives no error.
  if (previous_member != nullptr && previous_member->is_string()) previous = previous_member->as_string();
  const json::Value* config_member = api_params::find_param(params, "config");
  // An absent config is passed on as a default Value; no check is made here, so save_mcp_server
  // decides what becomes of it.
  json::Value config = config_member != nullptr ? *config_member : json::Value();
  mcp_json::AppMcpJson access(*app);
  Task<Result<std::string>> save = save_mcp_server(access.place(), std::move(name), std::move(previous), std::move(config));
  // The details are looked up by the name the save returns, since `name` itself was moved into the
  // call.
  ZELTO_CO_TRY(std::string saved, co_await std::move(save));
  co_return co_await describe(std::move(app), std::move(saved));
}

Task<Outcome> remove_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  mcp_json::AppMcpJson access(*app);
  Task<Status> remove = remove_mcp_server(access.place(), std::move(name));
  ZELTO_CO_TRY_STATUS(co_await std::move(remove));
  // After a removal there is no server left to describe, so the answer is an empty Value instead
  // of details.
  co_return json::Value();
}

Task<Outcome> set_enabled_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  ZELTO_CO_TRY(const bool enabled, require_bool(params, "enabled", missing_enabled_text));
  mcp_json::AppMcpJson access(*app);
  // `name` is passed without a move because describe still needs it once the edit is done.
  Task<Status> edit = set_server_enabled(access.place(), name, enabled);
  ZELTO_CO_TRY_STATUS(co_await std::move(edit));
  co_return co_await describe(std::move(app), std::move(name));
}

Task<Outcome> hide_tool_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  const json::Value* tool = api_params::find_param(params, "tool");
  // An empty tool name counts as missing. Unlike the server name it is not trimmed, so surrounding
  // spaces stay part of the name that is looked for.
  if (tool == nullptr || !tool->is_string() || tool->as_string().empty()) co_return fail(std::string(missing_tool_text));
  ZELTO_CO_TRY(const bool hidden, require_bool(params, "hidden", missing_hidden_text));
  mcp_json::AppMcpJson access(*app);
  Task<Status> edit = set_tool_exposure(access.place(), name, tool->as_string(), hidden);
  ZELTO_CO_TRY_STATUS(co_await std::move(edit));
  co_return co_await describe(std::move(app), std::move(name));
}

Task<Outcome> reconnect_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  // Only an explicit false turns this off; an absent or non-boolean `fresh` reads as true.
  const bool fresh = bool_or(params, "fresh", true);
  Task<Status> connect = mcp::connect_configured_server(app, name, fresh);
  ZELTO_CO_TRY_STATUS(co_await std::move(connect));
  co_return co_await describe(std::move(app), std::move(name));
}

// The plugin id a sign-in of the entry goes to: its plugin record's; an
// entry without one gives its problem, else it is turned off.
Result<std::string> sign_in_plugin_id(app::App& app, const std::string& name) {
  // Everything needed from the plugin state is read inside the lock and returned as a string of
  // its own, so no pointer to an entry or record leaves the callback.
  return installed::with_plugin_lock(app, [&](const installed::PluginState& state) -> Result<std::string> {
    const McpServerEntry* entry = find_mcp_server_entry(state.mcp_json, name);
    if (entry == nullptr) return fail(mcp::no_server_named_text(name));
    const plugins::Installed* record = plugin_of_mcp_json_server(state, *entry);
    std::optional<std::string> id;
    if (record != nullptr) id = record->manifest.id;
    // With a record the result is its id. Without one `id` is still empty, and the entry supplies
    // the reason that becomes the error.
    return value_or_server_reason(std::move(id), *entry, name);
  });
}

Task<Outcome> sign_in_arm(AppPtr app, const json::Value& params, std::shared_ptr<mcp::ServerSignIns> sign_ins) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  // Resolving the id first means that an unknown server, or one without a plugin record, fails
  // before any sign-in is started.
  ZELTO_CO_TRY(std::string plugin_id, sign_in_plugin_id(*app, name));
  Task<Result<mcp::SignInStart>> start =
      sign_ins->start_server_sign_in(app, std::move(plugin_id), std::string(mcp_json_server_name));
  ZELTO_CO_TRY(mcp::SignInStart started, co_await std::move(start));
  const json::Value* wait = api_params::find_param(params, "wait");
  const bool waits = wait != nullptr && wait->is_bool() && wait->as_bool();
  // Without an explicit `wait` of true, or when the start gives nothing to wait on, the caller
  // gets the start's message at once and the outcome is not reported here.
  if (!waits || !started.done) co_return json::Value(json::Object{{"message", std::move(started.message)}});
  Task<std::optional<std::optional<std::string>>> receive = started.done->receive();
  // From the outside in, the three optionals mean: empty when the deadline passed, empty when
  // receive ended without an outcome, and the error text, which is empty when the sign-in
  // succeeded.
  Task<std::optional<std::optional<std::optional<std::string>>>> limited =
      with_deadline(std::move(receive), sign_in_wait_limit);
  auto finished = co_await std::move(limited);
  // A passed deadline and a receive without an outcome are told apart by the two tests but
  // answered with the same text.
  if (!finished || !*finished) co_return fail(sign_in_unfinished_text(name));
  if (**finished) co_return fail(std::move(***finished));
  co_return co_await describe(std::move(app), std::move(name));
}

Task<Outcome> sign_out_arm(AppPtr app, const json::Value& params) {
  ZELTO_CO_TRY(std::string name, require_server_name(params));
  // The lock covers only this lookup, and the id is copied out for the later call. It comes from
  // the entry itself, so unlike sign_in_plugin_id this needs no plugin record.
  const std::optional<std::string> id = installed::with_plugin_lock(*app, [&](const installed::PluginState& state) -> std::optional<std::string> {
    const McpServerEntry* entry = find_mcp_server_entry(state.mcp_json, name);
    if (entry == nullptr) return std::nullopt;
    return entry->id;
  });
  if (!id) co_return fail(mcp::no_server_named_text(name));
  // Reduces the outcome to success or its error message, as the answer comes from describe. The
  // captured references point into the coroutine frame, which outlasts the awaited work.
  auto sign_out = [&app, &id]() -> Status {
    auto outcome = installed::sign_out_plugin(*app, *id, mcp_json_server_name);
    if (!outcome.ok()) return fail(outcome.error().message());
    return ok_status();
  };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(std::move(sign_out)));
  co_return co_await describe(std::move(app), std::move(name));
}

}  // namespace

std::string sign_in_unfinished_text(std::string_view name) {
  return "The " + std::string(name) + " sign-in did not finish.";
}

bool is_mcp_request_method(std::string_view method) {
  for (std::string_view known : request_methods)
    if (known == method) return true;
  return false;
}

Result<std::string> require_server_name(const json::Value& params) {
  const json::Value* member = api_params::find_param(params, "name");
  if (member == nullptr || !member->is_string()) return fail(std::string(missing_name_text));
  // `trimmed` is a view into the params' own text, so the return makes a copy. For example, "
  // files " gives "files", while "   " trims to nothing and fails like a missing name.
  const std::string_view trimmed = text::trim_unicode(member->as_string());
  if (trimmed.empty()) return fail(std::string(missing_name_text));
  return std::string(trimmed);
}

// App, method and params are taken by value so that this frame owns them while the awaited
// coroutine, which may hold a reference to params, is suspended.
Task<Result<json::Value>> handle_mcp_request(AppPtr app, std::string method, json::Value params,
                                             std::shared_ptr<mcp::ServerSignIns> sign_ins) {
  if (method == "mcp.list") co_return co_await server_list(std::move(app));
  if (method == "mcp.get") co_return co_await get_arm(std::move(app), params);
  if (method == "mcp.save") co_return co_await save_arm(std::move(app), params);
  if (method == "mcp.remove") co_return co_await remove_arm(std::move(app), params);
  if (method == "mcp.reload") co_return co_await reload_arm(std::move(app));
  if (method == "mcp.set_enabled") co_return co_await set_enabled_arm(std::move(app), params);
  if (method == "mcp.hide_tool") co_return co_await hide_tool_arm(std::move(app), params);
  if (method == "mcp.reconnect") co_return co_await reconnect_arm(std::move(app), params);
  if (method == "mcp.sign_in") {
    // The default binding is fetched only for a sign-in; the other methods never look at
    // `sign_ins`.
    if (!sign_ins) sign_ins = mcp_tools::standard_server_sign_ins();
    co_return co_await sign_in_arm(std::move(app), params, std::move(sign_ins));
  }
  if (method == "mcp.sign_out") co_return co_await sign_out_arm(std::move(app), params);
  co_return fail(unknown_request_text(method));
}

Task<Result<json::Value>> route_mcp_request(AppPtr app, requests::RunnerRequests& runners,
                                            std::optional<std::string> runner_id, std::string method,
                                            json::Value params, std::shared_ptr<mcp::ServerSignIns> sign_ins) {
  const std::optional<std::string> here = identity::this_device_id(*app);
  // While this Device has no id, any non-empty runner_id counts as another Runner's and the
  // request is sent out.
  if (!runner_id || runner_id->empty() || (here && *here == *runner_id)) {
    co_return co_await handle_mcp_request(std::move(app), std::move(method), std::move(params), std::move(sign_ins));
  }
  // Chosen before the call below, because `method` is moved away there and must not be read in the
  // same argument list.
  const std::chrono::seconds limit = method == "mcp.reconnect" ? remote_reconnect_limit : remote_request_limit;
  co_return co_await runners.request_runner_with_timeout(*app, std::move(*runner_id), std::move(method),
                                                          std::move(params), limit);
}

}  // namespace zelto::mcp_json
