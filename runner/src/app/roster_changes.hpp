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

#include "base/src/json/value.hpp"
#include "agent/src/messages/agent_message.hpp"
#include "runner/src/app/app.hpp"
#include "runner/src/local_store/outbox.hpp"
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
inline constexpr std::string_view queueing_relay_blob_text = "queueing relay blob";
inline constexpr std::string_view invalid_attachment_id_text = "Invalid attachment id";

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

// Remembers the entry's id as applied, writes the entry with the state to
// the store's outbox and wakes the sync task. On failure the id is
// forgotten again, "queueing relay blob" is logged with the kind, and the
// failure returned (most callers drop it: the next change queues anew).
Status enqueue_outbox_entry(App& app, const store::OutboxEntry& entry);

// Moves or adds `id` to the newest end of the applied ids, keeping the
// newest 2000.
void remember_applied_blob(store::RosterState& state, std::string_view id);

// files/{id} in the data folder, for an id that is one plain file name;
// "Invalid attachment id" for any other (a synced or requested id must
// never reach identity.json or leave the folder).
Result<std::filesystem::path> attachment_file_path(const std::filesystem::path& home, std::string_view attachment_id);

// Queues the stored file of an attachment for the identity's Devices,
// sealed as a "file" envelope in the chat's relay group. Success without an
// account key; the id's, read's or seal's error otherwise.
Status upload_attachment(App& app, const std::optional<std::string>& chat_id, std::string_view attachment_id);
void queue_file_blob(App& app, std::string_view attachment_id, const std::optional<std::string>& chat_id,
                     std::vector<std::uint8_t> ciphertext);

// sync.wake: rebuilds the relay HTTP client, counts the wake and wakes the
// sync task.
void wake_sync(App& app);

// The object a local client receives first: version, identity and Device
// ids, relay state, roster, providers, models and running turns; keys in
// byte order.
json::Value status_snapshot(App& app);

// Adds a reply that a script obtained to the chat's usage (creating one)
// and sends chat.usage; an unknown chat changes nothing.
void add_script_usage(App& app, std::string_view chat_id, const agent::AssistantMessage& reply);

}  // namespace zelto::app
