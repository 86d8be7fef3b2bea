/*
 * Tracks which machines the relay reports online and which are overdue for a Device record, all
 * kept in the App's roster and relay link state. Sets change under the roster lock, and
 * announcements go out after it is released. An overdue update and its timed re-check call each
 * other: the update finds the next due time and arms a sleeping task, which runs the update again
 * on waking. At most one such deadline is held as pending, so an earlier one replaces a later one.
 */
#include "runner/src/devices/sync/relay_presence.hpp"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>
#include <string>

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/race.hpp"
#include "base/src/base/async/spawn.hpp"
#include "base/src/base/time.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::sync {
namespace {

// Arms the pending re-check for `deadline` unless one is due no later;
// gives the handle of a newly armed one.
std::optional<CancellationToken> arm_recheck(app::App& app, Clock::TimePoint deadline) {
  return app.relay_link.overdue_recheck.with_lock(
      [&](std::optional<std::pair<Clock::TimePoint, CancellationToken>>& pending) -> std::optional<CancellationToken> {
        // An earlier wake-up is enough, since its update arms the next one. With a re-check
        // pending at second 100, a deadline of 400 arms nothing, while 50 cancels it and takes its
        // place.
        if (pending && pending->first <= deadline) return std::nullopt;
        if (pending) pending->second.cancel();
        pending.emplace(deadline, CancellationToken());
        return pending->second;
      });
}

}  // namespace

bool reset_sync_session(app::App& app) {
  // The exchange lets only one of several concurrent callers see true, so one disconnect is
  // broadcast once.
  const bool was_connected = app.relay_link.connected.exchange(false);
  if (was_connected) relay_link::broadcast_relay_status(app);
  const bool anyone_online = app.roster.state.with_lock([](roster::RosterState& s) {
    if (s.online_machines.empty()) return false;
    s.online_machines.clear();
    return true;
  });
  if (anyone_online) roster::announce_roster_changed(app);
  return was_connected;
}

bool is_device_online(const roster::RosterState& state, std::string_view device_id) {
  return !state.online_machines.empty() && state.online_machines.contains(std::string(device_id));
}

Task<bool> update_overdue_machines(std::shared_ptr<app::App> app) {
  const std::optional<std::string> own_id = identity::this_device_id(*app);
  const std::int64_t now = unix_whole_seconds(wall_time(app->clock));
  std::optional<std::int64_t> next_due;
  const bool changed = app->roster.state.with_lock([&](roster::RosterState& s) {
    if (!s.first_catch_up_done) return false;
    std::set<std::string> overdue;
    for (const auto& [id, registered] : s.machine_registered_at) {
      if (own_id && id == *own_id) continue;
      const bool known = std::any_of(s.devices.begin(), s.devices.end(), [&](const roster::Device& d) { return d.id == id; });
      if (known) continue;
      // Saturates instead of adding, because a registration time near the maximum would overflow a
      // signed integer.
      const std::int64_t due = registered > std::numeric_limits<std::int64_t>::max() - overdue_after_secs
                                   ? std::numeric_limits<std::int64_t>::max()
                                   : registered + overdue_after_secs;
      // A machine registered at 1000 is due at 1600: at 1599 it only sets the next due time, at
      // 1600 it is overdue.
      if (due > now) {
        next_due = next_due ? std::min(*next_due, due) : due;
      } else {
        overdue.insert(id);
      }
    }
    // Even with the set unchanged, next_due has been filled in, so the re-check below is still
    // armed.
    if (overdue == s.overdue_machines) return false;
    s.overdue_machines = std::move(overdue);
    return true;
  });
  if (next_due) {
    // The upper bound keeps a far-off due time from overflowing the deadline; the update after
    // waking arms the rest of the wait.
    const std::int64_t wait = std::clamp<std::int64_t>(*next_due - now, 1, 366LL * 24 * 3600);
    const Clock::TimePoint deadline = app->clock.now() + std::chrono::seconds(wait);
    if (std::optional<CancellationToken> stop = arm_recheck(*app, deadline)) {
      const auto executor = co_await boost::asio::this_coro::executor;
      spawn_detached(executor, recheck_overdue_machines(app, deadline, std::move(*stop)));
    }
  }
  co_return changed;
}

Task<void> recheck_overdue_machines(std::shared_ptr<app::App> app, Clock::TimePoint deadline, CancellationToken stop) {
  auto woke = co_await race(app->clock.sleep_until(deadline), stop.cancelled());
  // Index 1 means stop fired: an earlier deadline now holds the pending slot, which must stay
  // untouched.
  if (woke.index() == 1) co_return;
  app->relay_link.overdue_recheck.with_lock([&](std::optional<std::pair<Clock::TimePoint, CancellationToken>>& pending) {
    // The slot has to be emptied before the update, or arm_recheck would take this past deadline
    // as due early enough and arm nothing more. The comparison spares a slot that was re-armed
    // meanwhile.
    if (pending && pending->first == deadline) pending.reset();
  });
  if (co_await update_overdue_machines(app)) roster::announce_roster_changed(*app);
}

void publish_machine_pubkey(app::App& app, std::string_view machine_secret) {
  Result<keys::MachineKeys> keys = keys::machine_keys_from_text(machine_secret);
  if (!keys.ok()) return;
  std::string pubkey = keys->signing_public_key_text();
  if (app.relay_link.sync_machine_id.value() == pubkey) return;
  app.relay_link.sync_machine_id.send(std::move(pubkey));
}

}  // namespace zelto::sync
