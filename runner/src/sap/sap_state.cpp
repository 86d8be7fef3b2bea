/*
 * Loads the SAP state of a data folder, changes its Stored record and writes it back. The record
 * is reached only through stored.with_lock; the functions that change it leave that lock before
 * calling save_sap_state, which takes save_lock first and the record's lock second. A failed save
 * is returned to the caller, but the change stays in memory.
 */
#include "runner/src/sap/sap_state.hpp"

#include <algorithm>

#include "runner/src/sap/bridge_pairing.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/sap_sync.hpp"
#include "runner/src/sap/tunnel/tunnel_requests.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::sap {

SapState::SapState(std::filesystem::path sap_dir, std::string gateway_url, std::shared_ptr<SecretStore> secrets,
                   Stored stored, const Clock& clock, GatewayClientOptions options)
    : sap_dir(std::move(sap_dir)),
      gateway_url(std::move(gateway_url)),
      secrets(std::move(secrets)),
      clock(clock),
      gateway(this->gateway_url, this->secrets, clock, options),
      stored(std::move(stored)) {
  services.pair_bridge = pair_bridge_machine;
  services.background_sync = sync_sap_device;
}

Result<std::shared_ptr<SapState>> load_sap_stored_state(const std::filesystem::path& data_folder,
                                                        std::string gateway_url, secrets::DataProtector protector,
                                                        const Clock& clock, GatewayClientOptions options) {
  std::filesystem::path sap_dir = data_folder / sap_folder_name;
  auto secrets = std::make_shared<FileSecretStore>(sap_dir / secrets_file_name, std::move(protector));
  auto bytes = ZELTO_TRY(data_folder::read_file_if_present(sap_dir / state_file_name));
  Stored stored;
  // Without a state file the record starts out empty; a file that does not parse fails the load
  // instead of being replaced by an empty record.
  if (bytes) stored = ZELTO_TRY(read_stored_json(*bytes));
  // Connections saved without an organization are given to the current one. This changes only the
  // copy in memory until the next save.
  if (stored.organization) {
    for (Connection& connection : stored.connections) {
      if (connection.organization_id.empty()) connection.organization_id = stored.organization->id;
    }
  }
  return std::make_shared<SapState>(std::move(sap_dir), std::move(gateway_url), std::move(secrets),
                                    std::move(stored), clock, options);
}

Status save_sap_state(SapState& sap) {
  // Held over both the copy and the write: otherwise a slower save could put an older copy over a
  // newer one. The record's own lock is held just for the copy, so readers do not wait for the
  // disk.
  std::lock_guard saving(sap.save_lock);
  const Stored copy = sap.stored.with_lock([](const Stored& stored) { return stored; });
  // write_file_atomically makes the folders 0700 and the file 0600.
  return data_folder::write_file_atomically(sap.sap_dir / state_file_name, write_stored_json(copy));
}

Status store_bridge_record(SapState& sap, Bridge bridge) {
  sap.stored.with_lock([&](Stored& stored) {
    // Being paired applies to one exact bridge, so a change of url, sign or box clears the flag
    // and storing an equal bridge keeps it. The comparison must come before the move below.
    if (!stored.bridge || *stored.bridge != bridge) stored.bridge_paired = false;
    stored.bridge = std::move(bridge);
  });
  // Runs once the new bridge is in place and before the save, so a failed write does not skip it.
  tunnel::end_revoked_tunnels(sap);
  return save_sap_state(sap);
}

Status upsert_connection(SapState& sap, Connection connection) {
  sap.stored.with_lock([&](Stored& stored) {
    // The replaced connection moves to the end of the list: updating A in A, B, C gives B, C, A.
    std::erase_if(stored.connections, [&](const Connection& old) { return old.id == connection.id; });
    stored.connections.push_back(std::move(connection));
  });
  return save_sap_state(sap);
}

std::map<std::string, std::vector<std::string>> group_connection_ids_by_organization(
    SapState& sap, std::string_view current, std::optional<std::string_view> extra) {
  std::map<std::string, std::vector<std::string>> groups;
  // Indexing alone creates the group, so the current organization appears even when it has no
  // connections; the same holds for `extra`.
  groups[std::string(current)];
  if (extra && !extra->empty()) groups[std::string(*extra)];
  sap.stored.with_lock([&](const Stored& stored) {
    for (const Connection& connection : stored.connections) {
      // The conditional yields a temporary string in both cases, and the reference keeps it alive
      // to the end of the loop body.
      const std::string& key =
          connection.organization_id.empty() ? std::string(current) : connection.organization_id;
      groups[key].push_back(connection.id);
    }
  });
  return groups;
}

Result<OrganizationAndMachine> current_organization_and_machine(SapState& sap) {
  // Both ids are copied under one lock, so they come from the same moment of the record; the
  // machine id may be absent.
  auto found = sap.stored.with_lock([](const Stored& stored) -> std::optional<OrganizationAndMachine> {
    if (!stored.organization) return std::nullopt;
    return OrganizationAndMachine{stored.organization->id, stored.machine_id};
  });
  if (!found) return fail(not_signed_in_error());
  return std::move(*found);
}

}  // namespace zelto::sap
