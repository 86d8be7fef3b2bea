// The events the Runner pushes to its local clients, one text frame each:
// exactly `{"event":name,"data":payload}`, the payload never spread beside
// the name. Each event is its own type, so a name always travels with its
// payload; the payloads of the chat events are the chat records' own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat.hpp"
#include "runner/src/state/records/chat/event_data.hpp"
#include "runner/src/state/records/roster/provider_status.hpp"

namespace zelto::roster {

// The last error of the relay link.
struct RelayError {
  std::string message;
  // The relay answered 404 and this Device, which was paired rather than
  // holding the identity's master secret, is no longer known to it.
  bool unknown_machine = false;

  friend bool operator==(const RelayError&, const RelayError&) = default;
};

// The state of this Device's link to the relay.
struct RelayStatus {
  bool connected = false;
  // The relay URL in force; written as null when none is set.
  std::optional<std::string> url;
  // The relay refused this program's protocol version.
  bool update_required = false;
  // Written as null when there is none.
  std::optional<RelayError> error;

  friend bool operator==(const RelayStatus&, const RelayStatus&) = default;
};

// job.started and job.finished.
struct JobEventData {
  std::string chat_id;
  std::string bot_id;
  std::string job_id;
  // Left out for a turn that does not come from a routine.
  std::optional<std::string> routine_id;

  friend bool operator==(const JobEventData&, const JobEventData&) = default;
};

// provider.auth: the provider being signed in to and the address to open.
struct ProviderAuthData {
  std::string kind;
  std::string url;

  friend bool operator==(const ProviderAuthData&, const ProviderAuthData&) = default;
};

// roster.changed. The device, routine and model views are value trees that
// the Runner state builds, so their keys come out in byte order; the other
// members are records written in their declaration order.
struct RosterChangedData {
  std::vector<json::Value> devices;
  std::vector<Bot> bots;
  std::vector<chat::ChatView> chats;
  std::vector<json::Value> routines;
  AutoReview auto_review;
  std::vector<ProviderStatus> providers;
  std::vector<json::Value> models;
};

// The 19 event names, in this order.
enum class EventName : std::uint8_t {
  snapshot,
  roster_changed,
  message_added,
  message_updated,
  message_removed,
  chat_removed,
  job_started,
  job_finished,
  job_retry,
  job_thinking,
  chat_usage,
  relay_status,
  provider_auth,
  plugin_auth,
  plugin_auth_done,
  pair_posted,
  pair_completed,
  sap_changed,
  identity_changed,
};

// One event: its name and its payload's type, fixed together.
template <EventName N, class Data>
struct EventOf {
  static constexpr EventName name = N;
  Data data;
};

// The Runner's status snapshot, assembled by the Runner state as a value.
using SnapshotEvent = EventOf<EventName::snapshot, json::Value>;
using RosterChangedEvent = EventOf<EventName::roster_changed, RosterChangedData>;
using MessageAddedEvent = EventOf<EventName::message_added, chat::MessageEventData>;
using MessageUpdatedEvent = EventOf<EventName::message_updated, chat::MessageEventData>;
using MessageRemovedEvent = EventOf<EventName::message_removed, chat::MessageRemovedData>;
using ChatRemovedEvent = EventOf<EventName::chat_removed, chat::ChatRemovedData>;
using JobStartedEvent = EventOf<EventName::job_started, JobEventData>;
using JobFinishedEvent = EventOf<EventName::job_finished, JobEventData>;
using JobRetryEvent = EventOf<EventName::job_retry, chat::JobRetryData>;
using JobThinkingEvent = EventOf<EventName::job_thinking, chat::JobThinkingData>;
using ChatUsageEvent = EventOf<EventName::chat_usage, chat::ChatUsageData>;
using RelayStatusEvent = EventOf<EventName::relay_status, RelayStatus>;
using ProviderAuthEvent = EventOf<EventName::provider_auth, ProviderAuthData>;
using PluginAuthEvent = EventOf<EventName::plugin_auth, chat::PluginAuthData>;
using PluginAuthDoneEvent = EventOf<EventName::plugin_auth_done, chat::PluginAuthDoneData>;
using PairPostedEvent = EventOf<EventName::pair_posted, chat::PairPostedData>;
using PairCompletedEvent = EventOf<EventName::pair_completed, chat::PairCompletedData>;
// The SAP bridge's state as its status reply gives it.
using SapChangedEvent = EventOf<EventName::sap_changed, json::Value>;
using IdentityChangedEvent = EventOf<EventName::identity_changed, chat::IdentityChangedData>;

// Alternatives in EventName order.
using Event = std::variant<SnapshotEvent, RosterChangedEvent, MessageAddedEvent, MessageUpdatedEvent,
                           MessageRemovedEvent, ChatRemovedEvent, JobStartedEvent, JobFinishedEvent, JobRetryEvent,
                           JobThinkingEvent, ChatUsageEvent, RelayStatusEvent, ProviderAuthEvent, PluginAuthEvent,
                           PluginAuthDoneEvent, PairPostedEvent, PairCompletedEvent, SapChangedEvent,
                           IdentityChangedEvent>;

}  // namespace zelto::roster

namespace zelto::json {
template <>
inline constexpr auto fields<roster::RelayError> = record("RelayError",
    field("message", &roster::RelayError::message),
    field("unknown_machine", &roster::RelayError::unknown_machine));
template <>
inline constexpr auto fields<roster::RelayStatus> = record("RelayStatus",
    field("connected", &roster::RelayStatus::connected),
    field("url", &roster::RelayStatus::url, null_when_absent),
    field("update_required", &roster::RelayStatus::update_required),
    field("error", &roster::RelayStatus::error, null_when_absent));
template <>
inline constexpr auto fields<roster::JobEventData> = record("JobEventData",
    field("chat_id", &roster::JobEventData::chat_id),
    field("bot_id", &roster::JobEventData::bot_id),
    field("job_id", &roster::JobEventData::job_id),
    field("routine_id", &roster::JobEventData::routine_id, omit_when_absent));
template <>
inline constexpr auto fields<roster::ProviderAuthData> = record("ProviderAuthData",
    field("kind", &roster::ProviderAuthData::kind),
    field("url", &roster::ProviderAuthData::url));
template <>
inline constexpr auto fields<roster::RosterChangedData> = record("RosterChangedData",
    field("devices", &roster::RosterChangedData::devices),
    field("bots", &roster::RosterChangedData::bots),
    field("chats", &roster::RosterChangedData::chats),
    field("routines", &roster::RosterChangedData::routines),
    field("auto_review", &roster::RosterChangedData::auto_review),
    field("providers", &roster::RosterChangedData::providers),
    field("models", &roster::RosterChangedData::models));
template <>
inline constexpr auto fields<roster::EventName> = enumeration("EventName",
    choice(roster::EventName::snapshot, "snapshot"),
    choice(roster::EventName::roster_changed, "roster.changed"),
    choice(roster::EventName::message_added, "message.added"),
    choice(roster::EventName::message_updated, "message.updated"),
    choice(roster::EventName::message_removed, "message.removed"),
    choice(roster::EventName::chat_removed, "chat.removed"),
    choice(roster::EventName::job_started, "job.started"),
    choice(roster::EventName::job_finished, "job.finished"),
    choice(roster::EventName::job_retry, "job.retry"),
    choice(roster::EventName::job_thinking, "job.thinking"),
    choice(roster::EventName::chat_usage, "chat.usage"),
    choice(roster::EventName::relay_status, "relay.status"),
    choice(roster::EventName::provider_auth, "provider.auth"),
    choice(roster::EventName::plugin_auth, "plugin.auth"),
    choice(roster::EventName::plugin_auth_done, "plugin.auth.done"),
    choice(roster::EventName::pair_posted, "pair.posted"),
    choice(roster::EventName::pair_completed, "pair.completed"),
    choice(roster::EventName::sap_changed, "sap.changed"),
    choice(roster::EventName::identity_changed, "identity.changed"));
}  // namespace zelto::json

namespace zelto::roster {

// "snapshot", "roster.changed", …, "identity.changed".
std::string_view event_name_text(EventName name);
EventName event_name(const Event& event);

// Whether the Runner state drops the event while it is muted instead of
// broadcasting it: the roster, message, chat-removal and usage events.
bool is_dropped_while_muted(EventName name);

// The event's text frame: {"event":…,"data":…}, compact.
void write_event_json(std::string& out, const Event& event);
std::string event_json(const Event& event);

// An event as the App broadcasts it: its text frame, written once when it
// is sent and shared by every local client that receives it. The record
// it was written from is not kept: the channel keeps its last 512 events
// for clients behind, and a roster's record (every model of the catalogue
// as JSON values) takes several times its text, in small blocks.
struct SharedEvent {
  std::shared_ptr<const std::string> text;
};
SharedEvent share_event(Event event);

void write_relay_error_json(std::string& out, const RelayError& error);
json::Value write_relay_error_value(const RelayError& error);
void write_relay_status_json(std::string& out, const RelayStatus& status);

}  // namespace zelto::roster
