/*
 * Turns events into the text frames that local clients receive, and relay states into JSON. An
 * event's variant index doubles as its EventName, so the order of the two lists must agree; static
 * assertions hold them together at compile time. Sharing an event renders its frame once into an
 * immutable string and lets the event itself go.
 */
#include "runner/src/state/records/roster/api_event.hpp"

#include <utility>

#include "base/src/json/writer.hpp"

namespace zelto::roster {
namespace {

// Expands to one comparison per alternative: RosterChangedEvent, for instance, stands at index 1
// and must carry `roster_changed`, whose value is 1.
template <std::size_t... I>
constexpr bool alternatives_follow_names(std::index_sequence<I...>) {
  return ((static_cast<std::size_t>(std::variant_alternative_t<I, Event>::name) == I) && ...);
}
static_assert(std::variant_size_v<Event> == json::fields<EventName>.names.size(), "one event type per name");
static_assert(alternatives_follow_names(std::make_index_sequence<std::variant_size_v<Event>>{}),
              "Event lists its alternatives in EventName order");

}  // namespace

std::string_view event_name_text(EventName name) {
  // Gives an empty view when the codec has no name for the value.
  return json::Codec<EventName>::name_of(name).value_or(std::string_view());
}

EventName event_name(const Event& event) { return static_cast<EventName>(event.index()); }

bool is_dropped_while_muted(EventName name) {
  switch (name) {
    case EventName::roster_changed:
    case EventName::message_added:
    case EventName::message_updated:
    case EventName::message_removed:
    case EventName::chat_removed:
    case EventName::chat_usage:
      return true;
    // A newly added name falls through to here and counts as not dropped until it is listed above.
    default:
      return false;
  }
}

void write_event_json(std::string& out, const Event& event) {
  json::Writer w(out);
  w.begin_object();
  w.key("event");
  json::write_json(w, event_name(event));
  w.key("data");
  // The payload's static type picks its codec, so a new alternative needs a `data` member that can
  // be written as JSON.
  std::visit([&w](const auto& alternative) { json::write_json(w, alternative.data); }, event);
  w.end_object();
}

std::string event_json(const Event& event) {
  std::string out;
  write_event_json(out, event);
  return out;
}

SharedEvent share_event(Event event) {
  return SharedEvent{std::make_shared<const std::string>(event_json(event))};
}

void write_relay_error_json(std::string& out, const RelayError& error) { json::append_json(out, error); }

json::Value write_relay_error_value(const RelayError& error) { return json::to_value(error); }

void write_relay_status_json(std::string& out, const RelayStatus& status) { json::append_json(out, status); }

}  // namespace zelto::roster
