/*
 * Pairs the stored bridge in one attempt per call of pair_bridge_machine. The attempt checks that
 * the bridge is on the relay in force, records that relay, registers the bridge's keys there, then
 * saves it in the roster and queues its sealed blob for the outbox. The first failing step ends
 * the attempt without marking the bridge as paired, so the next call starts again from the
 * beginning. File and roster work runs on the blocking pool, and the state locks are released
 * before the coroutine waits.
 */
#include "runner/src/sap/bridge_pairing.hpp"

#include <optional>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/time.hpp"
#include "base/src/base/uuid.hpp"
#include "base/src/text/ascii_case.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/sap/device_registration.hpp"
#include "runner/src/sap/sap_log_target.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"

namespace zelto::sap {
namespace {

std::string relay_text(std::string_view text) { return "relay: " + std::string(text); }

// The URL with its scheme and authority lower-cased and trailing "/"s
// dropped.
std::string comparable_url(std::string_view url) {
  while (!url.empty() && url.back() == '/') url.remove_suffix(1);
  std::string text(url);
  const std::size_t scheme_end = text.find("://");
  const std::size_t head_end = scheme_end == std::string::npos ? 0 : text.find('/', scheme_end + 3);
  const std::size_t lowered = head_end == std::string::npos ? text.size() : head_end;
  for (std::size_t i = 0; i < lowered; ++i) {
    text[i] = text::ascii_lower(text[i]);
  }
  return text;
}

Task<relay::RelayStatus> post_bridge_machine(app::App& app, const Bridge& bridge, std::string token) {
  relay::RelayCall call;
  call.method = "POST";
  call.url = bridge.url + "/v1/machines";
  call.bearer = std::move(token);
  call.body = relay::relay_json_body(json::Object{{"box_pubkey", bridge.box}, {"machine_pubkey", bridge.sign}});
  auto reply = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
  if (!reply.ok()) co_return std::move(reply).error();
  co_return std::monostate{};
}

// Seals the bridge's machine blob under the account key and queues it;
// without an account key there is nobody to publish it to.
Status publish_bridge_device(app::App& app, const roster::Device& device) {
  const std::optional<identity::AccountKey> account_key = identity::load_account_key(app);
  if (!account_key) return {};
  const roster::MachineBlob blob{device, {}};
  auto sealed = sealing::seal_machine_blob(*account_key, sealing::kind_machine, blob);
  if (!sealed.ok()) return fail(std::move(sealed).error());
  store::OutboxEntry entry;
  entry.id = random_uuid();
  entry.kind = std::string(sealing::kind_machine);
  entry.ciphertext = std::move(*sealed);
  // The entry id is new on each attempt, but the slot name is the same for the same bridge, since
  // the device id is its signing key.
  entry.slot_name = "machine-" + device.id;
  entry.slot_keep_first = false;
  return relay_link::enqueue_outbox_entry(app, entry);
}

// Steps 2 on of one attempt; the first failure ends it.
Task<Status> pair_once(SapState& sap, app::App& app, const Bridge& bridge) {
  // The gateway's word never picks the relay: one it names could answer
  // this Device's sync as it likes. Only the relay the user set counts.
  const std::optional<std::string> in_force = relay_link::relay_url(app);
  if (!in_force) co_return fail(relay_text("the bridge is on " + bridge.url + std::string(no_relay_in_force_text)));
  if (!same_relay_url(*in_force, bridge.url)) {
    co_return fail(relay_text("the bridge is on " + bridge.url + ", this Device syncs through " + *in_force));
  }
  // The two URLs already compare equal, so this can change the spelling of the stored relay but
  // not which relay it is. The lock covers just the assignment; the save follows outside it.
  app.identity.machine.with_lock([&](std::optional<identity::MachineFile>& record) {
    if (record) record->relay_url = bridge.url;
  });
  auto save_record = [&app] { return identity::save_machine_file(app); };
  ZELTO_CO_TRY_STATUS(co_await run_blocking(save_record));

  // Read again after the save, as a copy. With no machine record the step above changed nothing,
  // and the attempt ends here for want of keys.
  const std::optional<identity::MachineFile> record = identity::machine_record(app);
  if (!record) co_return fail(std::string(no_keys_text));
  ZELTO_CO_TRY(keys::MachineKeys keys, keys::machine_keys_from_text(record->machine_secret));
  std::string relay = bridge.url;
  auto token = co_await sap.services.relay_access->relay_token_or_attest(app, std::move(relay), std::move(keys));
  if (!token.ok()) co_return fail(relay_text(token.error().message));
  std::string bearer = std::move(*token);
  const relay::RelayStatus posted = co_await post_bridge_machine(app, bridge, std::move(bearer));
  if (!posted.ok()) co_return fail(relay_text(posted.error().message));

  // Built only after the relay call succeeded, so a bridge that could not be registered does not
  // enter the roster.
  const roster::Device device = bridge_device(bridge, unix_whole_seconds(wall_time(app.clock)));
  // Saved with the roster: once the pairing counts, a restart must still
  // know the bridge, or its requests would come from an unknown Device.
  // A failed save takes it back and the pairing is tried again.
  auto add_and_publish = [&app, &device]() -> Status {
    // The edit is opened before the roster changes and saved after it, and publishing comes last.
    // If queueing fails, the roster is already saved but the attempt still counts as failed, so
    // the next one goes through the upsert again.
    roster::RosterEdit edit(app);
    app.roster.state.with_lock([&](roster::RosterState& state) { (void)roster::upsert_device(state.devices, device); });
    ZELTO_TRY_STATUS(edit.save());
    return publish_bridge_device(app, device);
  };
  // The lambda holds references to this frame's device; awaiting it here keeps the frame alive
  // until it has run.
  co_return co_await run_blocking(add_and_publish);
}

}  // namespace

// The signing key serves as the Device id and the box key as its encryption key, the same pair
// that is posted to the relay.
roster::Device bridge_device(const Bridge& bridge, std::int64_t now) {
  roster::Device device;
  device.id = bridge.sign;
  device.name = std::string(bridge_device_name);
  device.os = std::string(bridge_device_os);
  device.box_pubkey = bridge.box;
  device.updated_at = now;
  return device;
}

bool same_relay_url(std::string_view a, std::string_view b) { return comparable_url(a) == comparable_url(b); }

Task<void> pair_bridge_machine(SapState& sap, app::App& app) {
  // Takes a copy under the lock, so the long attempt below runs without holding it. No bridge, or
  // one already paired, ends the call here.
  const std::optional<Bridge> bridge = sap.stored.with_lock([](const Stored& stored) -> std::optional<Bridge> {
    if (!stored.bridge || stored.bridge_paired) return std::nullopt;
    return stored.bridge;
  });
  if (!bridge) co_return;
  const Status paired = co_await pair_once(sap, app, *bridge);
  if (!paired.ok()) {
    log::warn(sap_log_target, pairing_failed_message, {{"error", paired.error()}});
    co_return;
  }
  // Set only after the whole attempt succeeded. It stays set in memory even if the save below
  // fails, so later calls return at the check above.
  sap.stored.with_lock([](Stored& stored) { stored.bridge_paired = true; });
  auto save = [&sap] { return save_sap_state(sap); };
  const Status saved = co_await run_blocking(save);
  if (!saved.ok()) log::warn(sap_log_target, keeping_pairing_message, {{"error", saved.error()}});
}

}  // namespace zelto::sap
