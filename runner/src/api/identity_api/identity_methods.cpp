/*
 * Answers the local API calls that create, restore, leave or delete this machine's identity, and
 * lists them with device.unpair in one table. Creating and restoring go through the identity
 * modules and then read the device id back for the answer. Leaving and deleting end in the same
 * local forget step on the blocking pool but differ in what comes first: leaving does not look at
 * how the revocation went, while deleting stops at the first relay error. The handlers that reach
 * the relay share one access object through the table's closures.
 */
#include "runner/src/api/identity_api/identity_methods.hpp"

#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/blocking.hpp"
#include "runner/src/api/identity_api/device_unpair.hpp"
#include "runner/src/devices/identity_restore/restore_identity.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/identity/create_identity.hpp"
#include "runner/src/state/identity/lead_bot.hpp"
#include "runner/src/state/keys/secret_key.hpp"
#include "runner/src/state/api_params/api_params.hpp"

namespace zelto::identity_api {
namespace {

constexpr std::uint16_t gone_status = 410;

// Gives null when this Device has no id, so an answer carries the device_id key either way.
json::Value device_id_value(const app::App& app) {
  std::optional<std::string> id = identity::this_device_id(app);
  return id ? json::Value(std::move(*id)) : json::Value(nullptr);
}

// Wipes each group in place once it is copied, so the caller's vector is spent afterwards. Groups
// "ab" and "cd" give "ab cd"; no groups give an empty string.
std::string joined_phrase(std::vector<std::string>& groups) {
  std::string phrase;
  for (std::string& group : groups) {
    if (!phrase.empty()) phrase += ' ';
    phrase += group;
    keys::wipe_bytes(group);
  }
  return phrase;
}

// DELETE {relay}/v1/identity as this machine.
Task<relay::RelayStatus> delete_identity_on_relay(app::App& app, relay::RelayMachineAccess& access, std::string relay,
                                                  keys::MachineKeys keys) {
  auto token = co_await access.relay_token_or_attest(app, relay, std::move(keys));
  // Without a token no DELETE is sent, and the token's error goes back as it is.
  if (!token.ok()) co_return std::move(token).error();
  relay::RelayCall call;
  call.method = "DELETE";
  call.url = relay + "/v1/identity";
  call.bearer = std::move(*token);
  auto reply = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
  // A 410 passes as success, so a delete repeated after the relay has dropped the identity still
  // gets to the local step. An error with another status, 500 for example, is returned.
  if (!reply.ok() && reply.error().status != gone_status) co_return std::move(reply).error();
  co_return std::monostate{};
}

}  // namespace

Result<json::Value> identity_create(app::App& app, const json::Value& params) {
  std::optional<std::string> name = api_params::optional_string_param(params, "device_name");
  auto groups = identity::create_identity(app, std::move(name), identity::roster_add_bot());
  if (!groups.ok()) return fail(std::move(groups).error());
  json::Object result;
  // Looked up after creation has succeeded, because create_identity hands back the phrase's groups
  // and not the id.
  result["device_id"] = device_id_value(app);
  result["phrase"] = json::Value(joined_phrase(*groups));
  return json::Value(std::move(result));
}

// Takes `params` by value so that the coroutine owns them however late it runs.
Task<Result<json::Value>> identity_restore(app::App& app, json::Value params) {
  auto phrase = api_params::require_string_param(params, "phrase");
  if (!phrase.ok()) co_return fail(std::move(phrase).error());
  std::optional<std::string> name = api_params::optional_string_param(params, "device_name");
  const Status restored = co_await identity_restore::restore_identity(app, std::move(name), std::move(*phrase));
  if (!restored.ok()) co_return fail(restored.error());
  json::Object result;
  result["device_id"] = device_id_value(app);
  co_return json::Value(std::move(result));
}

Task<Result<json::Value>> identity_forget(app::App& app, relay::RelayMachineAccess& access) {
  // Comes before the local step, while the identity is still here. The outcome is not looked at,
  // so a relay that cannot be reached does not stop the Device from leaving.
  co_await access.revoke_this_machine(app);
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&app] { return identity::forget_identity(app); }));
  co_return json::Value(nullptr);
}

Task<Result<json::Value>> identity_delete(app::App& app, relay::RelayMachineAccess& access) {
  // With no relay URL there is nothing to delete remotely, and control falls through to forgetting
  // the identity here.
  if (const std::optional<std::string> relay = relay_link::relay_url(app)) {
    const std::optional<identity::MachineFile> machine = identity::machine_record(app);
    // The relay call needs this machine's keys, which are read from its record; without a record
    // the method fails and changes nothing.
    if (!machine) co_return fail(std::string(no_identity_here_text));
    Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
    if (!keys.ok()) co_return fail(std::move(keys).error());
    const relay::RelayStatus deleted = co_await delete_identity_on_relay(app, access, *relay, std::move(*keys));
    if (!deleted.ok()) co_return fail(deleted.error().message);
  }
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&app] { return identity::forget_identity(app); }));
  co_return json::Value(nullptr);
}

std::vector<local_api::MethodEntry> identity_methods(std::shared_ptr<relay::RelayMachineAccess> access) {
  // Each handler is a coroutine of its own so that the call, and the App it
  // holds, live until the method has finished.
  return {
      {"identity.create",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         // Writes the identity's files: on the blocking pool.
         co_return co_await run_blocking([&] { return identity_create(*call.app, call.params); });
       }},
      {"identity.restore",
       [](local_api::MethodCall call) -> Task<Result<json::Value>> {
         co_return co_await identity_restore(*call.app, std::move(call.params));
       }},
      {"identity.forget",
       [access](local_api::MethodCall call) -> Task<Result<json::Value>> {
         // The capture belongs to the closure, not to the coroutine's frame. This copy keeps the
         // access object alive while the method is suspended, even if the table entry goes away.
         std::shared_ptr<relay::RelayMachineAccess> held = access;
         co_return co_await identity_forget(*call.app, *held);
       }},
      {"identity.delete",
       [access](local_api::MethodCall call) -> Task<Result<json::Value>> {
         std::shared_ptr<relay::RelayMachineAccess> held = access;
         co_return co_await identity_delete(*call.app, *held);
       }},
      {"device.unpair",
       [access](local_api::MethodCall call) -> Task<Result<json::Value>> {
         std::shared_ptr<relay::RelayMachineAccess> held = access;
         co_return co_await device_unpair(*call.app, *held, std::move(call.params));
       }},
  };
}

}  // namespace zelto::identity_api
