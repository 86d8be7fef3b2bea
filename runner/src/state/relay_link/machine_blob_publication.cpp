/*
 * Tells the identity's other Devices about this one and its running turns, but only when the
 * content differs from the last publication. The turns are copied, fingerprinted together with the
 * Device, and compared with the hash in the roster state. A difference stores the new hash and
 * takes a stamp under the same lock; after that the stamp is saved and the blob is sealed and
 * queued.
 */
#include "runner/src/state/relay_link/machine_blob_publication.hpp"

#include <algorithm>

#include "base/src/base/base64.hpp"
#include "base/src/base/log.hpp"
#include "base/src/base/sha256.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/roster/replay_marks.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/data_folder/finite_json.hpp"
#include "runner/src/state/store/rollback_marks.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"

namespace zelto::relay_link {

namespace {

// The JSON text of a part of the fingerprint; "" when it cannot be made.
template <class T>
std::string fingerprint_part(const T& value) {
  return data_folder::finite_json(value).value_or(std::string());
}

// One publication of the blob as the App holds it now.
void publish_current(app::App& app) {
  // Only a record that exists with an empty key stops here; with no record at all, the key and
  // Device checks below decide.
  if (const auto machine = identity::machine_record(app); machine && machine->identity_pubkey.empty()) return;
  const auto key = identity::load_account_key(app);
  auto device = identity::this_device(app);
  if (!key || !device) return;
  roster::MachineBlob blob{std::move(*device), live_turns_for_blob(app)};
  const std::string fingerprint = machine_blob_fingerprint(blob.device, blob.turns);
  const bool unchanged = app.roster.state.with_lock([&](roster::RosterState& s) {
    if (s.machine_blob_hash == fingerprint) {
      // The Device goes into the roster even when nothing is published, since the fingerprint
      // leaves out fields such as `updated_at`.
      roster::upsert_device(s.devices, blob.device);
      return true;
    }
    s.machine_blob_hash = fingerprint;
    // The stamp is taken before the Device enters the roster, so the roster and the blob that is
    // sent carry the same `updated_at`.
    blob.device.updated_at = roster::take_machine_blob_stamp(s, blob.device.id, blob.device.updated_at);
    roster::upsert_device(s.devices, blob.device);
    return false;
  });
  if (unchanged) return;
  // Stored at once: after a restart, a clock stepped back still publishes
  // past this blob.
  if (Status raised = store::raise_machine_stamp(app.store, blob.device.id, static_cast<double>(blob.device.updated_at));
      !raised.ok()) {
    // A stamp that was not saved does not hold the blob back.
    log::warn("zelto::app", saving_machine_stamp_text, {{"error", raised.error()}});
  }
  auto text = data_folder::finite_json(blob);
  auto sealed = text.ok() ? identity::sealer(app).seal_envelope(*key, "machine", *text)
                          : Result<std::vector<std::uint8_t>>(fail(std::move(text).error()));
  if (!sealed.ok()) {
    log::error("zelto::app", encrypting_machine_blob_text, {{"error", sealed.error()}});
    return;
  }
  queue_identity_blob(app, "machine", "machine-" + blob.device.id, std::nullopt, std::move(*sealed));
}

}  // namespace

std::vector<roster::LiveTurn> live_turns_for_blob(app::App& app) {
  // Copied under the lock, so that fingerprinting and sealing work on a fixed list without holding
  // up the turns.
  std::vector<roster::LiveTurn> turns = app.jobs.running_turns.with_lock([](const std::map<std::string, jobs::RunningTurn>& running) {
    std::vector<roster::LiveTurn> list;
    list.reserve(running.size());
    for (const auto& [job_id, turn] : running) {
      list.push_back(roster::LiveTurn{job_id, turn.chat_id, turn.bot_id, turn.routine_id, turn.activity});
    }
    return list;
  });
  // The list is part of the fingerprint, so the same turns in another order would pass for a
  // change.
  std::sort(turns.begin(), turns.end(),
            [](const roster::LiveTurn& a, const roster::LiveTurn& b) { return a.job_id < b.job_id; });
  return turns;
}

std::string machine_blob_fingerprint(const roster::Device& device, const std::vector<roster::LiveTurn>& turns) {
  // With id d1, name Den, model M, os linux and version 6 the hashed text begins d1|Den|M|linux|6|
  // and goes on with the two JSON parts. A turn that starts or ends therefore gives a new
  // fingerprint.
  const std::string text = device.id + "|" + device.name + "|" + device.model + "|" + device.os + "|" +
                           device.os_version + "|" + fingerprint_part(device.plugins) + "|" + fingerprint_part(turns);
  return encode_base64url(sha256(text));
}

void publish_machine_blob(app::App& app) {
  // Each run reads the App anew, so a run that follows another picks up what changed meanwhile.
  app.relay_link.machine_blob_publications.run([&] { publish_current(app); });
}

}  // namespace zelto::relay_link
