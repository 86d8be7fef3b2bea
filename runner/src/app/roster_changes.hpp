// The machinery every roster change goes through: events to local clients
// (with the mute of a large sync batch), saving the roster state and the
// roster change pattern, whose last step publishes the roster for the other
// Devices. Saving and sealing failures are logged at error level under
// zelto::app and never reach the caller; the memory keeps the change, so
// the next save or publication carries it.
#pragma once

#include <string_view>

#include "runner/src/app/app.hpp"
#include "runner/src/records/api_event.hpp"

namespace zelto::app {

// Sends the event to every subscribed local client; while the App is muted
// the roster, message, chat-removal and usage events are dropped. With no
// client subscribed the event is dropped without a word.
void broadcast_event(App& app, roster::Event event);

// Writes a copy of the roster state to the store; a failure is logged
// ("saving state") and dropped.
void save_state(App& app);
void save_state_unless_muted(App& app);

inline constexpr std::string_view encrypting_roster_text = "encrypting roster";

// The last step of a roster edit made under the state lock and released:
// save (unless muted), publish the roster, build and broadcast
// roster.changed.
void commit_roster_change(App& app);

// roster.changed from the current state: devices, bots, chats (header,
// unread count, usage), routines, auto-review, providers, models.
roster::Event roster_changed_event(App& app);

// Seals the roster (bots, chat headers, routines, auto-review) under the
// account key and queues it in the slot "roster". Nothing without a
// machine record or with an account key that does not decode.
void publish_roster(App& app);

}  // namespace zelto::app
