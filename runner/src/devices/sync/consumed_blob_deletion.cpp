/*
 * Deletes one blob at the relay through a chain of steps, each needing the result of the one
 * before: relay address and machine record, machine keys, access token, path segment, DELETE call.
 * The first step that fails ends the task, and nothing is returned to the caller.
 */
#include "runner/src/devices/sync/consumed_blob_deletion.hpp"

#include <optional>

#include "base/src/base/log.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/sync/sync_log.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"

namespace zelto::sync {

// Both arguments are taken by value so that the coroutine frame owns them across its suspensions;
// the reference to the client state below also relies on the App staying alive.
Task<void> delete_consumed_job_blob(std::shared_ptr<app::App> app, std::string blob_id) {
  const std::optional<std::string> relay = relay_link::relay_url(*app);
  const std::optional<identity::MachineFile> machine = identity::machine_record(*app);
  if (!relay || !machine) co_return;
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine->machine_secret);
  if (!keys.ok()) co_return;
  const relay::RelayClientState& client = relay_link::relay_client(*app).client_state();
  auto token = co_await relay::relay_access_token(client, *relay, std::move(*keys));
  if (!token.ok()) co_return;

  const auto log_failure = [&](const relay::RelayCallError& error) {
    log::debug(sync_log_target, deleting_consumed_blob_text, {{"error", error.message}, {"id", blob_id}});
  };
  // The id becomes part of the URL path, so one that cannot be made a path segment is logged and
  // no request is sent.
  auto segment = relay::relay_path_segment(blob_id);
  if (!segment.ok()) {
    log_failure(segment.error());
    co_return;
  }
  relay::RelayCall call;
  call.method = "DELETE";
  call.url = *relay + "/v1/blobs/" + *segment;
  call.bearer = std::move(*token);
  auto reply = co_await relay::send_relay_call(client, std::move(call));
  if (!reply.ok()) log_failure(reply.error());
}

}  // namespace zelto::sync
