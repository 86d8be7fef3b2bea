// The machinery every state change goes through: events to local clients
// (with the mute of a large sync batch), saving the roster state, the
// roster change pattern, queueing sealed blobs for the relay, and the status
// snapshot. Saving, sealing and queueing failures are logged at error level
// under zelto::app and never reach the caller; the memory keeps the change,
// so the next save or publication carries it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "agent/src/json/value.hpp"
#include "cli/src/app/app.hpp"
#include "cli/src/records/api_event.hpp"

namespace zelto::app {

// Sends the event to every subscribed local client; while the App is muted
// the roster, message, chat-removal and usage events are dropped. With no
// client subscribed the event is dropped without a word.
void broadcast_event(App& app, roster::Event event);

// Writes a copy of the roster state to the store; a failure is logged
// ("saving state") and dropped.
void save_state(App& app);
void save_state_unless_muted(App& app);

}  // namespace zelto::app
