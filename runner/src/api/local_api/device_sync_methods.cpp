/*
 * Serves the requests that tie this Device to its relay and its screen. The push calls share one
 * path: the relay URL, machine record and secret are checked locally, a bearer token is obtained,
 * and one HTTP call goes out whose reply body is dropped. The account call watches the machine id
 * that the sync publishes in the relay link room and then lists the providers whether or not that
 * id arrived. The remaining handlers change App state and answer directly.
 */
#include "runner/src/api/local_api/device_sync_methods.hpp"

#include <optional>
#include <string>
#include <utility>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "runner/src/api/provider_api/provider_key_methods.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/sync/machine_standing.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/chats.hpp"

namespace zelto::local_api {
namespace {

constexpr std::string_view push_token_path = "/v1/push/token";

// The relay URL and this machine's bearer token for a push call.
Task<Result<std::pair<std::string, std::string>>> push_access(app::App& app) {
  // The local checks come before the awaited token, so a Device without a relay or a pairing
  // answers without waiting for one. The first check that fails picks the text: with neither relay
  // nor machine record, the relay text is given.
  std::optional<std::string> relay = relay_link::relay_url(app);
  if (!relay) co_return fail(std::string(no_relay_configured_text));
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) co_return fail(std::string(not_paired_text));
  // A secret that does not decode is as good as none here; its own text
  // says nothing a user can act on.
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!keys.ok()) co_return fail(std::string(not_paired_text));
  relay::RelayResult<std::string> token = co_await sync::relay_token_or_attest(app, *relay, std::move(*keys));
  if (!token.ok()) co_return fail(token.error().message);
  // The URL is moved only now because the token call above still reads it.
  co_return std::pair<std::string, std::string>(std::move(*relay), std::move(*token));
}

Task<MethodOutcome> send_push_call(app::App& app, std::string method, std::optional<std::string> body) {
  Result<std::pair<std::string, std::string>> access = co_await push_access(app);
  if (!access.ok()) co_return fail(std::move(access).error());
  relay::RelayCall call;
  call.method = std::move(method);
  call.url = std::move(access->first);
  call.url.append(push_token_path);
  call.bearer = std::move(access->second);
  call.body = std::move(body);
  // Failures pass on only the relay's message. On success the caller gets null, whatever the relay
  // sent back.
  relay::RelayResult<json::Value> reply = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
  if (!reply.ok()) co_return fail(reply.error().message);
  co_return json::Value(nullptr);
}

// Until the sync has caught up with the relay's blobs for machine `id`
// (now or earlier), `account_sync_wait` passes, or the sync is gone.
Task<void> wait_for_catch_up(app::App& app, std::string id) {
  // Subscribing before the first look closes the gap between looking and waiting: a value
  // published after the look still completes `changed()`.
  WatchReceiver<std::optional<std::string>> caught_up = relay_link::room(app).sync_machine_id.subscribe();
  // One fixed deadline serves every pass of the loop. If another machine's id shows up after 10
  // seconds, the loop goes round again with 20 seconds left, not a new 30.
  const Clock::TimePoint deadline = app::clock(app).now() + account_sync_wait;
  while (caught_up.value_and_mark_seen() != id) {
    Task<bool> changed = caught_up.changed();
    Task<void> timer = app::clock(app).sleep_until(deadline);
    auto woke = co_await race(std::move(changed), std::move(timer));
    // Index 1 means the timer won. Index 0 with false means that no further value can come, so
    // looping again would be pointless. Only a true goes back to compare the new id.
    if (woke.index() == 1 || !std::get<0>(woke)) co_return;
  }
}

}  // namespace

// The caught-up id is compared with the signing public key text derived from the machine secret.
// Without a record, or with a secret that does not decode, there is no id to wait for and the list
// is answered at once. A timeout is not an error either. The shared pointer is taken by value so
// that the App lives through the wait.
Task<MethodOutcome> sync_account(std::shared_ptr<app::App> app) {
  if (const std::optional<identity::MachineFile> machine = identity::machine_record(*app)) {
    Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
    if (keys.ok()) co_await wait_for_catch_up(*app, keys->signing_public_key_text());
  }
  co_return provider_api::provider_list_reply(*app);
}

// A `chat_id` of another type is not refused: the number 7 clears the watched chat just as a
// missing value does.
MethodOutcome ui_watching(app::App& app, const json::Value& params) {
  std::optional<std::string> chat_id;
  if (const json::Value* value = api_params::find_param(params, "chat_id"); value != nullptr && value->is_string())
    chat_id = value->as_string();
  roster::set_watched_chat(app, std::move(chat_id));
  return json::Value(nullptr);
}

MethodOutcome device_rename(app::App& app, const json::Value& params) {
  Result<std::string> name = api_params::require_string_param(params, "name");
  if (!name.ok()) return fail(std::move(name).error());
  // The name is only read here and moved into the reply afterwards; a failed rename returns before
  // any reply is built.
  ZELTO_TRY_STATUS(identity::rename_device(app, *name));
  json::Object result;
  result["name"] = json::Value(std::move(*name));
  return json::Value(std::move(result));
}

MethodOutcome sync_wake(app::App& app, const json::Value&) {
  relay_link::wake_sync(app);
  return json::Value(nullptr);
}

// Both required strings are checked before the relay is involved, `platform` first, so a request
// lacking both is told about that one.
Task<MethodOutcome> push_register(app::App& app, json::Value params) {
  Result<std::string> platform = api_params::require_string_param(params, "platform");
  if (!platform.ok()) co_return fail(std::move(platform).error());
  Result<std::string> token = api_params::require_string_param(params, "token");
  if (!token.ok()) co_return fail(std::move(token).error());
  const json::Value* environment = api_params::find_param(params, "environment");
  json::Object body;
  // The key is in the body in either case, so the relay sees an explicit null rather than a
  // missing field.
  body["environment"] = environment != nullptr && environment->is_string() ? *environment : json::Value(nullptr);
  body["platform"] = json::Value(std::move(*platform));
  body["token"] = json::Value(std::move(*token));
  std::string text = relay::relay_json_body(std::move(body));
  co_return co_await send_push_call(app, "PUT", std::move(text));
}

// No body is sent and the path is fixed, so the bearer token alone tells the relay whose
// registration is meant.
Task<MethodOutcome> push_unregister(app::App& app) { co_return co_await send_push_call(app, "DELETE", std::nullopt); }

std::vector<MethodEntry> device_sync_methods() {
  // Each coroutine handler holds the call, and the App in it, until the
  // relay has answered.
  return {
      {"device.rename", blocking_method(device_rename)},
      {"sync.account", [](MethodCall call) -> Task<MethodOutcome> { return sync_account(std::move(call.app)); }},
      {"sync.wake", blocking_method(sync_wake)},
      {"ui.watching", blocking_method(ui_watching)},
      {"push.register",
       [](MethodCall call) -> Task<MethodOutcome> {
         // push_register takes the App by reference, so this handler must itself be a coroutine
         // that keeps `call` in its frame. sync_account owns its pointer, which is why its handler
         // can simply return the task.
         co_return co_await push_register(*call.app, std::move(call.params));
       }},
      {"push.unregister",
       [](MethodCall call) -> Task<MethodOutcome> { co_return co_await push_unregister(*call.app); }},
  };
}

}  // namespace zelto::local_api
