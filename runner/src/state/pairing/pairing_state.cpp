/*
 * Turns a pairing's state into its JSON object by visiting the variant.
 */
#include "runner/src/state/pairing/pairing_state.hpp"

namespace zelto::pairing {
namespace {

// No overload is generic, so a state added to the variant does not compile until it gets its own
// here.
struct StateValue {
  json::Value operator()(const PairingWaiting&) const { return json::Object{{"state", "waiting"}}; }
  json::Value operator()(const PairingCompleted& completed) const {
    return json::Object{{"device", completed.device}, {"state", "completed"}};
  }
  json::Value operator()(const PairingFailed& failed) const {
    return json::Object{{"error", failed.error}, {"state", "failed"}};
  }
};

}  // namespace

json::Value pairing_state_to_value(const PairingState& state) { return std::visit(StateValue{}, state); }

}  // namespace zelto::pairing
