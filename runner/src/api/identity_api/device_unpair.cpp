/*
 * Removes a Device from the identity, first on the relay and then in the local roster. What can be
 * checked locally is checked before the first network call, so a missing relay URL, identity or
 * key sends nothing. A relay failure ends the call with the roster untouched. The local removal
 * then runs on the blocking pool as one roster edit, followed by the update of the running turns.
 */
#include "runner/src/api/identity_api/device_unpair.hpp"

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/api/identity_api/identity_methods.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/state/api_params/api_params.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/jobs/turn_registry.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/devices.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_room.hpp"

namespace zelto::identity_api {
namespace {

constexpr std::uint16_t not_found_status = 404;

Task<relay::RelayStatus> delete_machine_on_relay(app::App& app, relay::RelayMachineAccess& access, std::string relay,
                                                 keys::MachineKeys keys, std::string segment) {
  relay::RelayResult<std::string> token = co_await access.relay_token_or_attest(app, relay, std::move(keys));
  // A failure to get the token ends the call whatever its status; the allowance for 404 below
  // covers the DELETE reply alone.
  if (!token.ok()) co_return std::move(token).error();
  relay::RelayCall call;
  call.method = "DELETE";
  call.url = std::move(relay);
  call.url.append("/v1/machines/");
  // The segment is appended as it stands, so it must already have gone through relay_path_segment:
  // "abc" gives a path ending in /v1/machines/abc.
  call.url.append(segment);
  call.bearer = std::move(*token);
  relay::RelayResult<json::Value> reply = co_await relay::send_relay_call(relay_link::relay_client(app).client_state(), std::move(call));
  // The relay no longer knowing the machine is what was asked for.
  if (!reply.ok() && reply.error().status != not_found_status) co_return std::move(reply).error();
  co_return std::monostate{};
}

}  // namespace

Status remove_device_records(app::App& app, std::string_view device_id) {
  const std::string id(device_id);
  {
    // The block ends the edit before the turns are updated below. If the commit fails, the
    // function returns from inside it and no turns are announced.
    roster::RosterEdit edit(app);
    const std::int64_t now = unix_whole_seconds(wall_time(app::clock(app)));
    roster::room(app).state.with_lock([&](roster::RosterState& s) {
      // Its machine blobs from before now must not bring it back.
      const auto removed = std::find_if(s.devices.begin(), s.devices.end(),
                                        [&](const roster::Device& device) { return device.id == id; });
      // Copied before the erase below. A Device missing from the roster still gets a record
      // holding just its id, so the marks against its return are made for it as well.
      roster::Device record = removed != s.devices.end() ? *removed : roster::Device{.id = id};
      roster::note_removed_devices(s, std::span(&record, 1), now);
      // For good, and told to the other Devices in the roster: whatever the
      // relay lists or the Device publishes later, it stays out.
      roster::note_unpaired_devices(s, std::span(&id, 1), static_cast<double>(now));
      std::erase_if(s.devices, [&](const roster::Device& device) { return device.id == id; });
      // These tables are keyed by id apart from the Device list, so erasing the Device alone would
      // leave its presence behind. It all happens under one lock, so no other holder of the lock
      // sees a half-removed Device.
      s.device_seen.erase(id);
      s.online_machines.erase(id);
      s.turn_machines.erase(id);
      s.machine_registered_at.erase(id);
      s.machine_box_keys.erase(id);
      s.overdue_machines.erase(id);
    });
    ZELTO_TRY_STATUS(edit.commit());
  }
  roster::apply_device_turns(app, id, {});
  jobs::broadcast_running_turns(app);
  return {};
}

Task<Result<json::Value>> device_unpair(app::App& app, relay::RelayMachineAccess& access, json::Value params) {
  Result<std::string> id = api_params::require_string_param(params, "id");
  if (!id.ok()) co_return fail(std::move(id).error());
  // This Device's own id takes the forget path and skips the relay and key checks below.
  if (identity::this_device_id(app) == *id) co_return co_await identity_forget(app, access);
  std::optional<std::string> relay = relay_link::relay_url(app);
  if (!relay) co_return fail(std::string(set_relay_first_text));
  const std::optional<identity::MachineFile> machine = identity::machine_record(app);
  if (!machine) co_return fail(std::string(identity::no_identity_text));
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!keys.ok()) co_return fail(std::move(keys).error());
  // The id comes from the caller and goes into a URL, so it is converted first; the roster removal
  // still uses the id as given.
  relay::RelayResult<std::string> segment = relay::relay_path_segment(*id);
  if (!segment.ok()) co_return fail(segment.error().message);
  const relay::RelayStatus deleted =
      co_await delete_machine_on_relay(app, access, std::move(*relay), std::move(*keys), std::move(*segment));
  if (!deleted.ok()) co_return fail(deleted.error().message);
  // The lambda borrows this frame, which stays suspended until it is done. If saving fails here
  // the relay has already dropped the machine; a repeated call can still finish, since a 404 reply
  // to the DELETE counts as success.
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&] { return remove_device_records(app, *id); }));
  co_return json::Value(nullptr);
}

}  // namespace zelto::identity_api
