// This Device's machine blob for the identity's other Devices: its Device
// record and the turns running here, sealed and queued through the outbox
// whenever its fingerprint changes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"

namespace zelto::app {
class App;
}

namespace zelto::relay_link {

inline constexpr std::string_view encrypting_machine_blob_text = "encrypting machine blob";
inline constexpr std::string_view saving_machine_stamp_text = "saving the machine blob stamp";

// The turns running here, sorted by job id.
std::vector<roster::LiveTurn> live_turns_for_blob(app::App& app);

// The machine blob's fingerprint: base64url (no padding) of the SHA-256 of
// id|name|model|os|os_version|{plugins JSON}|{turns JSON}.
std::string machine_blob_fingerprint(const roster::Device& device, const std::vector<roster::LiveTurn>& turns);

// Puts this Device into the roster and queues its machine blob in the slot
// "machine-{id}" unless the fingerprint is the last one published, stamped
// no older than the last blob published (take_machine_blob_stamp). Nothing
// without a joined identity, an account key or a Device id. A call made
// while another thread publishes leaves the publication to that thread,
// which publishes once more after its change.
void publish_machine_blob(app::App& app);

}  // namespace zelto::relay_link
