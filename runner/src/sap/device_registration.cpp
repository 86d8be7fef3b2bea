/*
 * Signs this computer up with the gateway under its own public keys and takes on the bridge the
 * answer names. The call's arguments come from the machine record; the machine id in the answer is
 * stored and saved first, and only then is the bridge read out, checked, stored and paired.
 * Reading and checking a bridge change no state, so everything that is kept changes in the
 * registering coroutine alone.
 */
#include "runner/src/sap/device_registration.hpp"

#include <algorithm>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/net/loopback_host.hpp"
#include "runner/src/devices/relay/relay_url_rule.hpp"
#include "runner/src/sap/bridge_pairing.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/sap_log_target.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;

// Gives null both for a missing key and for a value that is no string, so callers have one case to
// handle. The pointer leads into the value passed in and is good only while that value lives.
const json::Value* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? member : nullptr;
}

Status check_bridge_url(std::string_view url) {
  // The bridge's relay receives this Device's relay token.
  if (auto secure = relay::check_secret_url(url, false); !secure.ok()) {
    return fail("bridge url: " + std::string(relay::relay_url_needs_https_text));
  }
  const std::optional<net::UrlHead> head = net::split_url_head(url);
  if (!head || head->authority.host.empty()) return fail("bridge url: no host, or user-info before it");
  // A rest of "/a" passes, "/a?b=1" and "/a#b" do not.
  if (head->rest.find_first_of("?#") != std::string_view::npos) return fail("bridge url: a query or a fragment");
  return {};
}

}  // namespace

json::Value registration_arguments(std::string_view organization_id, std::string_view name,
                                   std::string_view sign_key, std::string_view box_key) {
  json::Object keys;
  keys.set("box", json::Value(std::string(box_key)));
  keys.set("sign", json::Value(std::string(sign_key)));
  json::Object args;
  args.set("name", json::Value(std::string(name)));
  args.set("organizationId", json::Value(std::string(organization_id)));
  args.set("platform", json::Value(std::string(device_platform)));
  args.set("publicKeys", json::Value(std::move(keys)));
  return json::Value(std::move(args));
}

std::optional<Bridge> named_bridge(const json::Value& answer) {
  const json::Value* relay = answer.find("relay");
  if (!relay || !relay->is_object()) return std::nullopt;
  const json::Value* url = string_member(*relay, "url");
  const json::Value* sign = string_member(*relay, "bridgeSign");
  const json::Value* box = string_member(*relay, "bridgeBox");
  // All or nothing: an answer lacking one of the three texts counts as naming no bridge, which is
  // not an error to the registration.
  if (!url || !sign || !box) return std::nullopt;
  return Bridge{url->as_string(), sign->as_string(), box->as_string()};
}

Status check_named_bridge(const Bridge& bridge, const std::vector<std::string>& own_ids,
                          const std::vector<roster::Device>& roster_devices) {
  ZELTO_TRY_STATUS(check_bridge_url(bridge.url));
  if (auto sign = keys::verifying_key_from_text(bridge.sign); !sign.ok()) {
    return fail("bridgeSign: " + sign.error().message());
  }
  if (auto box = keys::decode_key32(bridge.box); !box.ok()) return fail("bridgeBox: " + box.error().message());
  if (std::find(own_ids.begin(), own_ids.end(), bridge.sign) != own_ids.end()) {
    return fail("bridgeSign: the key of this Device");
  }
  // A roster Device that already is a bridge may hold this key, so being given the same bridge
  // again does not fail the check.
  const bool other_device = std::any_of(roster_devices.begin(), roster_devices.end(), [&](const roster::Device& d) {
    return d.id == bridge.sign && d.os != bridge_device_os;
  });
  if (other_device) return fail("bridgeSign: the key of another Device of this identity");
  return {};
}

// The organization id is taken by value, so it lasts across every wait. The two references are not
// copied: both objects must live until the task ends.
Task<Status> register_sap_device(SapState& sap, app::App& app, std::string organization_id) {
  const std::optional<identity::MachineFile> record = identity::machine_record(app);
  if (!record) co_return fail(std::string(no_keys_text));
  // The keys sent are derived from the stored secret, so registering again with the same machine
  // record sends the same ones.
  ZELTO_CO_TRY(auto keys, keys::machine_keys_from_text(record->machine_secret));
  const std::string sign_key = keys.signing_public_key_text();
  json::Value args = registration_arguments(organization_id, record->name, sign_key, keys.box_public_key_text());
  auto answer = co_await sap.gateway.call_backend_function(fn::action, fn::register_device, std::move(args));
  if (!answer.ok()) co_return fail(std::move(answer).error());
  const json::Value* machine_id = string_member(*answer, "machineId");
  if (!machine_id) co_return fail(std::string(no_machine_id_text));
  // Kept before the bridge is looked at, so a refused bridge or a failed bridge store does not
  // undo the saved machine id.
  sap.stored.with_lock([&](Stored& stored) { stored.machine_id = machine_id->as_string(); });
  auto save = [&sap] { return save_sap_state(sap); };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(save));

  std::optional<Bridge> bridge = named_bridge(*answer);
  if (!bridge) co_return Status{};
  // The signing key is listed even when this_device_id gives nothing, so a bridge carrying this
  // machine's own key is refused either way.
  std::vector<std::string> own_ids = {sign_key};
  if (std::optional<std::string> id = identity::this_device_id(app)) own_ids.push_back(std::move(*id));
  // The list is copied under the lock and checked after its release.
  const std::vector<roster::Device> devices = roster::room(app).state.with_lock([](const auto& state) { return state.devices; });
  if (Status usable = check_named_bridge(*bridge, own_ids, devices); !usable.ok()) {
    log::warn(sap_log_target, unusable_bridge_message, {{"error", usable.error()}});
    co_return Status{};
  }
  // Moves the bridge out, so it can run only once and *bridge must not be read afterwards. The
  // reference to the local holds because the coroutine waits for the run to finish.
  auto store = [&sap, &bridge] { return store_bridge_record(sap, std::move(*bridge)); };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(store));
  // Reached only once the bridge record is stored; a failed store has ended the task above.
  co_await sap.services.pair_bridge(sap, app);
  co_return Status{};
}

}  // namespace zelto::sap
