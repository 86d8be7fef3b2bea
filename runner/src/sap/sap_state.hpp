// Everything the SAP bridge keeps for one data folder: the saved records of
// sap/state.json under the state lock, the refresh-token store, and the
// lists the gateway last gave, each under a lock of its own. Every lock is
// held only to copy or change in memory, never across file or network work.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/guarded.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/relay/relay_machine_access.hpp"
#include "runner/src/sap/check_vpn.hpp"
#include "runner/src/sap/file_secret_store.hpp"
#include "runner/src/sap/gateway_client.hpp"
#include "runner/src/sap/reachability.hpp"
#include "runner/src/sap/sap_records.hpp"
#include "runner/src/sap/tunnel/tunnel_services.hpp"
#include "runner/src/sap/tunnel/tunnel_table.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap {

class SapState;

// The VPN clients last detected, and when: Unix milliseconds, always whole
// seconds; 0 before the first detection.
struct VpnCache {
  std::vector<VpnClient> clients;
  std::int64_t checked_at = 0;
};

// What the SAP bridge reaches outside the process with, replaceable in
// tests; set before the state is used.
struct SapServices {
  SapConnector connect = tcp_connector();
  VpnDetection vpn = system_vpn_detection();
  // Pairs the stored bridge after a registration named a usable one.
  std::function<Task<void>(SapState&, app::App&)> pair_bridge;
  // This Device's token on the bridge's relay, for the pairing.
  std::shared_ptr<relay::RelayMachineAccess> relay_access = relay::sign_in_relay_machine_access();
  tunnel::TunnelServices tunnel = tunnel::production_tunnel_services();
  // The background task start_sap_sync runs for the life of the process.
  std::function<Task<void>(std::shared_ptr<SapState>, std::shared_ptr<app::App>)> background_sync;
};

inline constexpr std::string_view sap_folder_name = "sap";
inline constexpr std::string_view state_file_name = "state.json";
inline constexpr std::string_view secrets_file_name = "secrets.json";

class SapState {
 public:
  SapState(std::filesystem::path sap_dir, std::string gateway_url, std::shared_ptr<SecretStore> secrets,
           Stored stored, const Clock& clock, GatewayClientOptions options = {});
  SapState(const SapState&) = delete;
  SapState& operator=(const SapState&) = delete;

  const std::filesystem::path sap_dir;
  // As given: from SAP_GATEWAY_URL or the build's default.
  const std::string gateway_url;
  const std::shared_ptr<SecretStore> secrets;
  // Status times are read from it.
  const Clock& clock;
  SapServices services;
  // Every call to the gateway goes through it; it keeps the session.
  GatewayClient gateway;

  Guarded<Stored> stored;
  // The organization's systems the gateway marks saved and this computer
  // does not hold, each object as the gateway listed it.
  Guarded<std::vector<json::Value>> saved_systems;
  // The signed-in person's organizations, as the gateway last gave them.
  Guarded<std::vector<Organization>> organizations;
  // Connection id -> its last probe; replaced whole by each refresh, never
  // saved.
  Guarded<std::map<std::string, Reachability>> reach_map;
  Guarded<VpnCache> vpn_cache;
  // Since when the relay has been down without a break, as the background
  // task last saw it; none while it is up.
  Guarded<std::optional<Clock::TimePoint>> sync_timer;
  // The tunnels the bridge opened; nothing of them is saved.
  Guarded<tunnel::TunnelTable> tunnels;
  // The background task is started once per state.
  std::once_flag sync_started;

  // Held by a save from its copy of the records to its rename, so that the
  // newest copy is the one that stays on disk.
  std::mutex save_lock;
};

// Loads sap/state.json of `data_folder` (none there: the empty records,
// nothing created) into a new state whose secrets live in sap/secrets.json
// protected by `protector`, and whose gateway judges tokens by `clock`.
// Connections without an organization take the stored organization's id.
// The reader's or the system's error otherwise.
Result<std::shared_ptr<SapState>> load_sap_stored_state(const std::filesystem::path& data_folder,
                                                        std::string gateway_url, secrets::DataProtector protector,
                                                        const Clock& clock, GatewayClientOptions options = {});

// Writes the records as they are now: sap 0700, state.json 0600, replaced
// atomically. A failure is the failing step's error; memory keeps the
// change, so the next good save writes it.
Status save_sap_state(SapState& sap);

// Stores the bridge; a bridge that differs in any text (or none before)
// needs pairing again, and the tunnels of an earlier one end. Then saves.
Status store_bridge_record(SapState& sap, Bridge bridge);

// Replaces every stored connection of the same id by `connection`, at the
// end of the list. Then saves.
Status upsert_connection(SapState& sap, Connection connection);

// Organization id -> ids of its connections in stored order, ordered by
// key. Always holds `current`, and `extra` when given and not empty; a
// connection without organization counts as the current one's.
std::map<std::string, std::vector<std::string>> group_connection_ids_by_organization(
    SapState& sap, std::string_view current, std::optional<std::string_view> extra);

// The chosen organization's id and this computer's machine id; "not signed
// in" when no organization is chosen.
struct OrganizationAndMachine {
  std::string organization_id;
  std::optional<std::string> machine_id;
};
Result<OrganizationAndMachine> current_organization_and_machine(SapState& sap);

}  // namespace zelto::sap
