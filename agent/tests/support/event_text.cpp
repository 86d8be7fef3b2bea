/*
 * Renders an assistant event as one line of text, so that whole streams can be compared as lists
 * of strings. event_text dispatches through std::visit to the Printer overload for the event's
 * type, which joins the type's name with its index and its quoted strings. event_texts does this
 * for a vector, one string per event in the same order.
 */
#include "agent/tests/support/event_text.hpp"

#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::testing {
namespace {

using namespace agent::assistant_event;

// The JSON writer appends the surrounding quotes and the escapes to out. A line break in the text
// therefore comes out as an escape, and the event still fits on one line.
std::string quoted(std::string_view text) {
  std::string out;
  json::write_json_string(out, text);
  return out;
}

// GCC 12 false positive: impossible sizes in an inlined std::string copy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wrestrict"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#pragma GCC diagnostic ignored "-Wstringop-overread"
std::string index_of(std::size_t index) { return " " + std::to_string(index); }
#pragma GCC diagnostic pop

// The switch has no default, so compilers that check enum switches can warn when a StopReason is
// added. The "?" answers a value outside the enumerators.
const char* reason_name(agent::StopReason reason) {
  switch (reason) {
    case agent::StopReason::Stop: return "Stop";
    case agent::StopReason::Length: return "Length";
    case agent::StopReason::ToolUse: return "ToolUse";
    case agent::StopReason::Error: return "Error";
    case agent::StopReason::Aborted: return "Aborted";
  }
  return "?";
}

// std::visit needs a callable overload for every alternative, so an event type added without one
// here fails to compile instead of going unprinted.
struct Printer {
  std::string operator()(const Start&) const { return "Start"; }
  std::string operator()(const TextStart& e) const { return "TextStart" + index_of(e.content_index); }
  // Quoting keeps blanks at the ends and empty deltas visible: index 2 with an empty delta prints
  // as TextDelta 2 "".
  std::string operator()(const TextDelta& e) const { return "TextDelta" + index_of(e.content_index) + " " + quoted(e.delta); }
  std::string operator()(const TextEnd& e) const { return "TextEnd" + index_of(e.content_index); }
  std::string operator()(const ThinkingStart& e) const { return "ThinkingStart" + index_of(e.content_index); }
  std::string operator()(const ThinkingDelta& e) const {
    return "ThinkingDelta" + index_of(e.content_index) + " " + quoted(e.delta);
  }
  std::string operator()(const ThinkingEnd& e) const { return "ThinkingEnd" + index_of(e.content_index); }
  std::string operator()(const ThinkingSignature& e) const {
    return "ThinkingSignature" + index_of(e.content_index) + " " + quoted(e.signature);
  }
  std::string operator()(const ToolCallStart& e) const {
    return "ToolCallStart" + index_of(e.content_index) + " " + quoted(e.id) + " " + quoted(e.name);
  }
  std::string operator()(const ToolCallDelta& e) const {
    return "ToolCallDelta" + index_of(e.content_index) + " " + quoted(e.delta);
  }
  std::string operator()(const ToolCallEnd& e) const { return "ToolCallEnd" + index_of(e.content_index); }
  // Server tool events print no content index; the quoted id directly follows the name.
  std::string operator()(const ServerToolStart& e) const {
    return "ServerToolStart " + quoted(e.id) + " " + quoted(e.name) + " " + quoted(e.detail);
  }
  std::string operator()(const ServerToolEnd& e) const {
    return "ServerToolEnd " + quoted(e.id) + " " + quoted(e.name) + " " + quoted(e.detail) + " " + quoted(e.summary);
  }
  // The block is already JSON, so it is written compactly as it is and not quoted again.
  std::string operator()(const ServerBlock& e) const {
    return "ServerBlock" + index_of(e.content_index) + " " + json::write_compact(e.block.get());
  }
  std::string operator()(const Done& e) const {
    const auto& u = e.usage;
    std::string text = std::string("Done ") + reason_name(e.reason);
    text += " input=" + std::to_string(u.input) + " output=" + std::to_string(u.output);
    // A zero cache count leaves its field out altogether. With input 12, output 3, cache_read 5
    // and total 20 the line reads input=12 output=3 cache_read=5 total=20 before the cost.
    if (u.cache_read) text += " cache_read=" + std::to_string(u.cache_read);
    if (u.cache_write) text += " cache_write=" + std::to_string(u.cache_write);
    text += " total=" + std::to_string(u.total_tokens);
    // This tests whether the optional is set, not its value, so a reported count of zero still
    // prints reasoning=0, unlike the cache counts.
    if (u.reasoning_tokens) text += " reasoning=" + std::to_string(*u.reasoning_tokens);
    // std::to_string would round to six decimals and show a cost of 0.0000004 as 0.000000.
    text += " cost=" + json::float_text(u.cost.total);
    return text;
  }
  std::string operator()(const agent::assistant_event::Error& e) const {
    // The suffix marks only the Aborted reason; an error with another reason prints just its
    // message.
    return "Error " + quoted(e.error_message) + (e.reason == agent::StreamErrorReason::Aborted ? " aborted" : "");
  }
};

}  // namespace

std::string event_text(const agent::AssistantEvent& event) { return std::visit(Printer{}, event); }

std::vector<std::string> event_texts(const std::vector<agent::AssistantEvent>& events) {
  std::vector<std::string> texts;
  texts.reserve(events.size());
  for (const auto& event : events) texts.push_back(event_text(event));
  return texts;
}

}  // namespace zelto::testing
