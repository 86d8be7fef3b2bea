/*
 * Builds the JSON views of the roster's Devices and of the model catalog, answers lookups about
 * Devices, and changes other Devices' running turns and the auto-review rules. The lookups and the
 * two changes take the state lock themselves; device_views works on a state it is handed, so its
 * caller must hold the lock. Running turns are compared in memory, then stored and broadcast once
 * the lock is released. A rule goes through a RosterEdit instead, which saves it and puts the list
 * back when the save fails.
 */
#include "runner/src/state/roster/devices.hpp"

#include <algorithm>

#include "base/src/base/log.hpp"
#include "base/src/json/record.hpp"
#include "base/src/text/ascii_case.hpp"
#include "models/src/thinking_level.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/roster/roster_room.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/store/device_turns.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::roster {

namespace {

// Since || binds tighter than ?:, the status is "online" for this Device whatever `online` says.
json::Value device_entry(const roster::Device& device, bool is_this_device, bool online, std::int64_t last_seen) {
  json::Object entry;
  entry.set("id", device.id);
  entry.set("name", device.name);
  entry.set("model", device.model);
  entry.set("os", device.os);
  entry.set("os_version", device.os_version);
  entry.set("machine_key", machine_key_label(device.id));
  entry.set("is_this_device", is_this_device);
  entry.set("status", is_this_device || online ? "online" : "offline");
  entry.set("last_seen", last_seen);
  entry.set("plugins", json::to_value(device.plugins));
  return entry;
}

}  // namespace

std::optional<roster::Device> find_device(const app::App& app, std::string_view id) {
  return with_lock(roster::room(app).state, [&](const RosterState& s) -> std::optional<roster::Device> {
    const auto found =
        std::find_if(s.devices.begin(), s.devices.end(), [&](const roster::Device& d) { return d.id == id; });
    if (found == s.devices.end()) return std::nullopt;
    return *found;
  });
}

// The own id is answered first, so this Device counts as online even when the relay has reported
// nothing.
bool is_runner_online(app::App& app, std::string_view runner_id) {
  const auto own = identity::this_device_id(app);
  if (own && *own == runner_id) return true;
  return roster::room(app).state.with_lock([&](const RosterState& s) { return s.online_machines.contains(std::string(runner_id)); });
}

std::vector<json::Value> device_views(const RosterState& state, const std::optional<std::string>& this_device_id) {
  const auto is_this = [&](const roster::Device& d) { return this_device_id && d.id == *this_device_id; };
  // Pointers into state.devices spare copying the records while sorting; they hold only as long as
  // the state is not changed, hence under the caller's lock.
  std::vector<const roster::Device*> order;
  order.reserve(state.devices.size());
  for (const auto& device : state.devices) order.push_back(&device);
  std::stable_sort(order.begin(), order.end(), [&](const roster::Device* a, const roster::Device* b) {
    const bool a_this = is_this(*a);
    const bool b_this = is_this(*b);
    if (a_this != b_this) return a_this;
    // Lowering both names puts "alpha" before "Beta"; comparing the raw bytes would put the
    // capital B first.
    return text::ascii_lowered(a->name) < text::ascii_lowered(b->name);
  });

  std::vector<json::Value> views;
  views.reserve(order.size());
  for (const roster::Device* device : order) {
    const auto seen = state.device_seen.find(device->id);
    // A Device without a presence record shows the time its own record was last updated.
    const std::int64_t last_seen = seen != state.device_seen.end() ? seen->second : device->updated_at;
    views.push_back(device_entry(*device, is_this(*device), state.online_machines.contains(device->id), last_seen));
  }
  for (const std::string& id : state.overdue_machines) {
    // Only the id of an overdue machine is known, so the other fields keep their defaults and
    // last_seen is 0 when no presence was recorded.
    roster::Device unknown;
    unknown.id = id;
    const auto seen = state.device_seen.find(id);
    json::Value entry =
        device_entry(unknown, false, state.online_machines.contains(id), seen != state.device_seen.end() ? seen->second : 0);
    entry.as_object().set("unknown", true);
    views.push_back(std::move(entry));
  }
  return views;
}

std::vector<json::Value> model_views(const models::Catalog& catalog) {
  std::vector<json::Value> views;
  views.reserve(catalog.models.size());
  for (const auto& model : catalog.models) {
    json::Array levels;
    for (const auto level : model.levels) levels.emplace_back(std::string(models::thinking_level_name(level)));
    json::Object entry;
    entry.set("provider", model.provider);
    entry.set("id", model.id);
    entry.set("name", model.name);
    entry.set("levels", std::move(levels));
    views.push_back(std::move(entry));
  }
  return views;
}

// The lambda copies `turns` rather than moving them, because the store write after the lock needs
// the same list.
void apply_device_turns(app::App& app, std::string_view device_id, std::vector<roster::LiveTurn> turns) {
  const std::string id(device_id);
  const bool changed = roster::room(app).state.with_lock([&](RosterState& s) {
    const auto found = s.device_turns.find(id);
    if (found == s.device_turns.end()) {
      // An empty list for a Device that has no entry is no change, so it causes neither a write
      // nor a broadcast.
      if (turns.empty()) return false;
      s.device_turns.emplace(id, turns);
      return true;
    }
    if (found->second == turns) return false;
    if (turns.empty()) {
      s.device_turns.erase(found);
    } else {
      found->second = turns;
    }
    return true;
  });
  if (!changed) return;
  // The list is passed on even when empty, so the store hears of a removal too.
  if (Status written = store::write_device_turn(app::store(app), id, turns); !written.ok()) {
    log::error("zelto::app", keeping_device_turns_text, {{"error", written.error()}});
  }
  roster::room(app).views->broadcast_running_turns(app);
}

Status add_auto_review_rule(app::App& app, roster::AutoReviewRule rule) {
  // Must come before the change: the constructor copies the lists that a failed save is rolled
  // back to.
  RosterEdit edit(app);
  roster::room(app).state.with_lock([&](RosterState& s) {
    auto& rules = s.auto_review.rules;
    // A new tool-less rule "Allow ls" drops a kept "allow LS", but leaves a rule that names a
    // tool, whatever its text.
    std::erase_if(rules, [&](const roster::AutoReviewRule& kept) {
      if (rule.tool) return kept.tool == rule.tool;
      return !kept.tool && text::equal_ignoring_ascii_case(kept.text, rule.text);
    });
    // Moved only after the erase, whose predicate still reads `rule`; a replaced rule thus ends up
    // last in the list.
    rules.push_back(std::move(rule));
  });
  return edit.commit();
}

}  // namespace zelto::roster
