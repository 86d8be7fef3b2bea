/*
 * Repeats a cycle that keeps this computer's registration, pairing and reachability in step with
 * the gateway. start_sap_sync spawns the state's background_sync once, and sync_sap_device is a
 * task of that shape: it loops for ever over run_sync_cycle. Within a cycle registration comes
 * before pairing, and probing before reporting, so a report carries the records just probed. The
 * relay-down count lives in the shared sync_timer, while the time of the last report lives only in
 * the task's own memory.
 */
#include "runner/src/sap/sap_sync.hpp"

#include <optional>
#include <utility>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/sap/device_registration.hpp"
#include "runner/src/sap/gateway_error.hpp"
#include "runner/src/sap/gateway_functions.hpp"
#include "runner/src/sap/sap_state.hpp"
#include "runner/src/sap/sap_status.hpp"
#include "runner/src/sap/sap_systems.hpp"
#include "runner/src/sap/sap_log_target.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/relay_link/relay_link_room.hpp"

namespace zelto::sap {
namespace {

namespace fn = gateway_function;

// What the task remembers from one cycle to the next.
struct SyncMemory {
  // When the last report that reached every organization ended.
  std::optional<Clock::TimePoint> last_report;
};

// Drops the fraction of a second first: 119.9 s counts as 119 and misses a limit of 120.
bool at_least(Clock::Duration elapsed, std::chrono::seconds limit) {
  return std::chrono::duration_cast<std::chrono::seconds>(elapsed) >= limit;
}

// Whether the relay has now been down for relay_down_limit since the
// count began; the count starts again then, and whenever the relay is up.
bool registration_due(SapState& sap, const app::App& app) {
  const bool connected = relay_link::room(app).connected.load();
  const Clock::TimePoint now = app::clock(app).now();
  return sap.sync_timer.with_lock([&](std::optional<Clock::TimePoint>& down_since) {
    if (connected) {
      down_since.reset();
      return false;
    }
    // The first sighting of a lost relay only starts the count. Seen down at 0 s and still down,
    // it is due at 120 s; the count then restarts, so the next time is 240 s.
    if (!down_since) down_since = now;
    if (!at_least(now - *down_since, relay_down_limit)) return false;
    down_since = now;
    return true;
  });
}

Task<void> register_when_needed(SapState& sap, app::App& app) {
  // Asked before any early return, because the call also keeps the down count up to date; skipping
  // it would miss a relay that came back.
  const bool due = registration_due(sap, app);
  struct Standing {
    std::optional<std::string> organization_id;
    bool has_bridge = false;
  };
  const Standing standing = sap.stored.with_lock([](const Stored& stored) {
    return Standing{stored.organization ? std::optional<std::string>(stored.organization->id) : std::nullopt,
                    stored.bridge.has_value()};
  });
  // Without a bridge every cycle tries to register, due or not. With one, only a long relay outage
  // does, and without an organization nothing can.
  if (!standing.organization_id || (standing.has_bridge && !due)) co_return;
  const Status registered = co_await register_sap_device(sap, app, *standing.organization_id);
  // A failure does not end the cycle. With a bridge stored, the count has already restarted, so
  // the next try waits for the full limit again.
  if (!registered.ok()) {
    log::warn(sap_log_target, registering_again_message, {{"error", map_sign_in_error(registered.error())}});
  }
}

json::Value status_arguments(const std::string& organization_id, const std::string& machine_id,
                             std::vector<json::Value> items) {
  json::Object args;
  args.set("machineId", json::Value(machine_id));
  args.set("organizationId", json::Value(organization_id));
  args.set("systems", json::Value(json::Array(std::move(items))));
  return json::Value(std::move(args));
}

// Confirms the systems and reports each organization's reachability; true
// only when every call went through.
Task<bool> report_systems(SapState& sap, const OrganizationAndMachine& current) {
  // The confirmation comes first, and its failure ends the report before any status is sent.
  const Status confirmed = co_await confirm_device_systems(sap);
  if (!confirmed.ok()) co_return false;
  const auto reach = sap.reach_map.with_lock([](const auto& map) { return map; });
  const auto groups = group_connection_ids_by_organization(sap, current.organization_id, std::nullopt);
  // The current organization is always among the groups, so it gets a call even when no connection
  // has a record; its list of systems is then empty.
  for (const auto& [organization_id, ids] : groups) {
    // The caller must have checked that machine_id is set, since it is dereferenced here.
    json::Value args = status_arguments(organization_id, *current.machine_id, build_status_items(reach, ids));
    auto answer = co_await sap.gateway.call_backend_function(fn::mutation, fn::device_status, std::move(args));
    if (!answer.ok()) co_return false;
  }
  co_return true;
}

Task<void> run_sync_cycle(SapState& sap, app::App& app, SyncMemory& memory) {
  co_await register_when_needed(sap, app);
  // pair_bridge has no default and must be set before the task runs: calling an empty
  // std::function throws.
  co_await sap.services.pair_bridge(sap, app);
  const bool changed = co_await refresh_reachability(sap);
  // Local clients are told before the gateway is, so a failed report does not hold back their
  // status.
  if (changed) co_await publish_sap_status(sap, app);

  // The first cycle reports because last_report is empty. If a report ended at 1 s and nothing
  // changes, this check at 120 s sees 119 s and skips, and at 150 s it lets the report through.
  if (!changed && memory.last_report && !at_least(app::clock(app).now() - *memory.last_report, report_interval)) {
    co_return;
  }
  auto current = current_organization_and_machine(sap);
  if (!current.ok()) co_return;
  // Without a machine id there is nothing to report yet; the next try
  // still waits for the interval.
  if (current->machine_id) {
    const bool reported = co_await report_systems(sap, *current);
    // last_report stays as it was, so a failed report does not start a new interval.
    if (!reported) co_return;
  }
  memory.last_report = app::clock(app).now();
}

}  // namespace

std::vector<json::Value> build_status_items(const std::map<std::string, Reachability>& reach,
                                            const std::vector<std::string>& ids) {
  std::vector<json::Value> items;
  for (const std::string& id : ids) {
    const auto found = reach.find(id);
    // A connection not probed yet is left out rather than reported as down.
    if (found == reach.end()) continue;
    json::Value item = reachability_to_value(found->second);
    item.as_object().set("systemId", json::Value(id));
    items.push_back(std::move(item));
  }
  return items;
}

// The shared pointers are taken by value so that the coroutine itself keeps both objects alive;
// the cycles below work on plain references to them.
Task<void> sync_sap_device(std::shared_ptr<SapState> sap, std::shared_ptr<app::App> app) {
  SyncMemory memory;
  Clock::TimePoint tick = app::clock(*app).now();
  for (;;) {
    co_await run_sync_cycle(*sap, *app, memory);
    // Each tick is the one before plus the period, so ticks missed by a
    // long cycle come at once.
    tick += sync_period;
    co_await app::clock(*app).sleep_until(tick);
  }
}

void start_sap_sync(const std::shared_ptr<SapState>& sap, const std::shared_ptr<app::App>& app,
                    const boost::asio::any_io_executor& executor) {
  // The lambda runs inside call_once, so capturing by reference holds. If it throws, the flag
  // stays unset and a later call tries again.
  std::call_once(sap->sync_started, [&] { spawn_detached(executor, sap->services.background_sync(sap, app)); });
}

}  // namespace zelto::sap
