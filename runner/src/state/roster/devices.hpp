// The roster's Devices as local clients see them, presence, other Devices'
// running turns, and adding an auto-review rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/device.hpp"
#include "runner/src/state/records/roster/live_turn.hpp"
#include "models/src/catalog.hpp"
#include "runner/src/state/roster/roster_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

inline constexpr std::string_view keeping_device_turns_text = "keeping another Device's turns";

// The first roster Device whose id equals `id` byte for byte (a copy
// taken under the state lock).
std::optional<roster::Device> find_device(const app::App& app, std::string_view id);

// True for this Device's id, else when the relay reported the id online.
bool is_runner_online(app::App& app, std::string_view runner_id);

// One entry per roster Device, this Device first, then the others by their
// lower-cased names (byte order; ties keep the stored order); then one
// machine entry (`unknown` true) per overdue machine, in id order. Keys of
// each entry in byte order.
std::vector<json::Value> device_views(const RosterState& state, const std::optional<std::string>& this_device_id);

// One entry per catalog model: provider, id, name, levels.
std::vector<json::Value> model_views(const models::Catalog& catalog);

// Keeps another Device's running turns: stores and announces only a
// change; an empty list removes the Device's turns. A store failure is
// logged and the memory keeps the change.
void apply_device_turns(app::App& app, std::string_view device_id, std::vector<roster::LiveTurn> turns);

// Adds a rule: one naming a tool replaces that tool's rules; one without a
// tool replaces tool-less rules whose text is equal ignoring ASCII case.
// Then the roster change pattern.
Status add_auto_review_rule(app::App& app, roster::AutoReviewRule rule);

}  // namespace zelto::roster
