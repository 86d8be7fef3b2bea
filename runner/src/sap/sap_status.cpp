/*
 * Gathers the bridge's shared state into one JSON status and refreshes the reachability records
 * behind it. Building a status first settles the sign-in, which may also renew the session and
 * replace the list of saved systems, and then reads each guarded field under its own lock, with no
 * lock held across a co_await. refresh_reachability replaces the reach map and the VPN cache;
 * building a status only reads the reach map, and fills the VPN cache when it was never checked.
 * Publishing builds a new status and broadcasts it as an event.
 */
#include "runner/src/sap/sap_status.hpp"

#include <optional>

#include "base/src/base/time.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/sap_systems.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

namespace zelto::sap {
namespace {

// The two flags are independent: with the gateway unreachable, a person can still count as signed
// in. The defaults, signed out and reachable, are what an early return reports.
struct SignInState {
  bool signed_in = false;
  bool reachable = true;
};

// Cuts to whole seconds before scaling, so the result is a multiple of 1000: 12.789 s after the
// epoch gives 12000.
std::int64_t checked_at_now(SapState& sap) { return unix_whole_seconds(wall_time(sap.clock)) * 1000; }

// A subject read from the session's token counts as signed in without a network call; only without
// one is a session refresh tried.
Task<SignInState> read_sign_in_state(SapState& sap) {
  SignInState state;
  if (sap.gateway.read_jwt_subject()) {
    state.signed_in = true;
  } else {
    auto refreshed = co_await sap.gateway.refresh_gateway_session(std::nullopt);
    if (!refreshed.ok()) {
      const std::optional<GatewayError> error = gateway_error_of(refreshed.error());
      // Only an unreachable gateway lets the stored refresh token stand for the sign-in, since
      // nothing has refused it. After any other error the state keeps its defaults: signed out,
      // gateway reachable.
      if (error && error->kind == GatewayErrorKind::unreachable) {
        state.signed_in = sap.gateway.has_gateway_refresh_token();
        state.reachable = false;
      }
      co_return state;
    }
    // The refresh can succeed and still yield no session; that means signed out, not a gateway
    // fault.
    if (!*refreshed) co_return state;
    state.signed_in = true;
  }
  // Without an organization there is nothing to list, and a call that
  // cannot start says nothing about the gateway.
  const bool has_organization = sap.stored.with_lock([](const Stored& s) { return s.organization.has_value(); });
  if (has_organization) {
    // The call does two jobs: it replaces saved_systems, which build_sap_status reads later, and
    // its outcome decides `reachable`. Any failure counts here, whatever its kind.
    const Status listed = co_await list_sap_systems(sap);
    state.reachable = listed.ok();
  }
  co_return state;
}

// Having a machine id is what counts as registered, so without one the whole value is null and
// otherwise "registered" is true.
json::Value machine_value(const Stored& stored, bool relay_connected) {
  if (!stored.machine_id) return json::Value(nullptr);
  json::Object machine;
  machine.set("bridgePaired", json::Value(stored.bridge_paired));
  machine.set("id", json::Value(*stored.machine_id));
  machine.set("registered", json::Value(true));
  machine.set("relayConnected", json::Value(relay_connected));
  return json::Value(std::move(machine));
}

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value(nullptr);
}

}  // namespace

std::string_view vpn_word(const std::map<std::string, Reachability>& reach) {
  for (const auto& [id, record] : reach) {
    if (record.vpn_up) return "up";
  }
  return reach.empty() ? "unknown" : "down";
}

json::Value connection_value_with_reach(const Connection& connection,
                                        const std::map<std::string, Reachability>& reach) {
  json::Value value = connection_to_value(connection);
  const auto found = reach.find(connection.id);
  // Null means that the last refresh left no record, as for a connection added since then or one
  // without a probe target.
  value.as_object().set("reach", found == reach.end() ? json::Value(nullptr) : reachability_to_value(found->second));
  return value;
}

json::Value connection_with_reach(SapState& sap, const Connection& connection) {
  // Copies the map under the lock so that the JSON is built outside it.
  const auto reach = sap.reach_map.with_lock([](const auto& map) { return map; });
  return connection_value_with_reach(connection, reach);
}

std::vector<SapGatewayTarget> list_probe_targets(SapState& sap) {
  return sap.stored.with_lock([](const Stored& stored) {
    std::vector<SapGatewayTarget> targets;
    for (const Connection& connection : stored.connections) {
      // A connection that yields no target is never probed, so after the next refresh it has no
      // reach record and its "reach" shows null.
      if (auto target = sap_gateway_target(connection.id, connection.address, connection.sysnr)) {
        targets.push_back(std::move(*target));
      }
    }
    return targets;
  });
}

Task<json::Value> build_sap_status(SapState& sap, app::App& app) {
  const SignInState sign_in = co_await read_sign_in_state(sap);
  // The connections and the VPN word are built from these two copies, so they agree with each
  // other. A change made while the awaits below run shows only in the next status.
  const Stored stored = sap.stored.with_lock([](const Stored& s) { return s; });
  const auto reach = sap.reach_map.with_lock([](const auto& map) { return map; });

  const bool never_checked = sap.vpn_cache.with_lock([](const VpnCache& cache) { return cache.checked_at == 0; });
  if (never_checked) {
    // Detection runs between two lock sections because it awaits. A zero checked_at is the mark
    // for never checked, so storing the time keeps later builds from detecting again.
    std::vector<VpnClient> clients = co_await check_vpn(sap.services.vpn);
    const std::int64_t checked_at = checked_at_now(sap);
    sap.vpn_cache.with_lock([&](VpnCache& cache) {
      cache.clients = std::move(clients);
      cache.checked_at = checked_at;
    });
  }
  const VpnCache vpn = sap.vpn_cache.with_lock([](const VpnCache& cache) { return cache; });

  if (sign_in.signed_in && sign_in.reachable) {
    const bool none_known = sap.organizations.with_lock([](const auto& list) { return list.empty(); });
    // The result is dropped on purpose of the status never failing: after an error the list stays
    // empty, and the next build asks again. The same happens for a person who has no
    // organizations.
    if (none_known) (void)co_await fetch_sap_viewer(sap);
  }
  const std::vector<Organization> organizations = sap.organizations.with_lock([](const auto& list) { return list; });

  json::Array connections;
  for (const Connection& connection : stored.connections) {
    // With "a" as the stored organization, connections of "a" and those with an empty organization
    // id are shown, and those of "b" are left out. Without a stored organization all are shown.
    if (stored.organization && !connection.organization_id.empty() &&
        connection.organization_id != stored.organization->id) {
      continue;
    }
    connections.push_back(connection_value_with_reach(connection, reach));
  }
  json::Array clients;
  for (const VpnClient& client : vpn.clients) clients.push_back(vpn_client_to_value(client));
  json::Array organization_values;
  for (const Organization& organization : organizations) {
    organization_values.push_back(organization_to_value(organization));
  }
  std::vector<json::Value> saved = sap.saved_systems.with_lock([](const auto& list) { return list; });

  json::Object status;
  status.set("connections", json::Value(std::move(connections)));
  status.set("email", optional_text(stored.email));
  status.set("gateway", json::Value(sign_in.reachable ? "reachable" : "unreachable"));
  status.set("machine", machine_value(stored, relay_link::room(app).connected.load()));
  status.set("organization",
             stored.organization ? organization_to_value(*stored.organization) : json::Value(nullptr));
  status.set("organizations", json::Value(std::move(organization_values)));
  status.set("saved", json::Value(json::Array(std::move(saved))));
  status.set("signedIn", json::Value(sign_in.signed_in));
  status.set("vpn", json::Value(std::string(vpn_word(reach))));
  status.set("vpnCheckedAt", json::Value(vpn.checked_at));
  status.set("vpnClients", json::Value(std::move(clients)));
  co_return json::Value(std::move(status));
}

Task<bool> refresh_reachability(SapState& sap) {
  std::vector<VpnClient> clients = co_await check_vpn(sap.services.vpn);
  const std::int64_t checked_at = checked_at_now(sap);
  const bool vpn_changed = sap.vpn_cache.with_lock([&](VpnCache& cache) {
    // Compared before the move below empties `clients`. A newer checked_at alone is not a change,
    // so it causes no broadcast.
    const bool changed = cache.clients != clients;
    cache.clients = std::move(clients);
    cache.checked_at = checked_at;
    return changed;
  });
  // Filled apart from the shared map, so that readers see the previous records while the probes
  // run. Records of connections removed since then vanish with the replacement.
  std::map<std::string, Reachability> fresh;
  for (const SapGatewayTarget& target : list_probe_targets(sap)) {
    Reachability record = co_await probe_sap_system(sap.services.connect, target.address, target.port);
    // Lookups go by connection id, which is the name list_probe_targets gives each target. If an
    // id occurs twice, the later probe wins.
    fresh.insert_or_assign(target.name, std::move(record));
  }
  bool changed = vpn_changed;
  // The comparison must come before the move in the next step. It is skipped when the VPN clients
  // already changed, but the map is replaced either way.
  if (!changed) changed = sap.reach_map.with_lock([&](const auto& cached) { return cached != fresh; });
  sap.reach_map.with_lock([&](auto& cached) { cached = std::move(fresh); });
  co_return changed;
}

Task<void> publish_sap_status(SapState& sap, app::App& app) {
  json::Value status = co_await build_sap_status(sap, app);
  roster::Event event = roster::SapChangedEvent{std::move(status)};
  roster::broadcast_event(app, std::move(event));
}

}  // namespace zelto::sap
