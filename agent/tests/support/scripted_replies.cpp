/*
 * Builds the event lists of complete assistant replies in streaming order: Start, then content
 * parts numbered from 0, then a closing Done or Error. The builders keep no state and return fresh
 * vectors, so a test can alter a list, as without_start does, before handing it on.
 */
#include "agent/tests/support/scripted_replies.hpp"

#include <algorithm>

namespace zelto::testing {

using namespace agent;

std::vector<AssistantEvent> text_reply(std::string_view text) {
  return {assistant_event::Start{}, assistant_event::TextStart{0}, assistant_event::TextDelta{0, SharedText(text)},
          assistant_event::TextEnd{0}, assistant_event::Done{StopReason::Stop, Usage{}}};
}

std::vector<AssistantEvent> tool_call_reply(std::vector<ScriptedCall> calls, std::string_view text,
                                            StopReason reason) {
  std::vector<AssistantEvent> events{assistant_event::Start{}};
  // Text and calls share one running index. With text and two calls the text is part 0 and the
  // calls are 1 and 2; without text the first call is part 0.
  std::size_t index = 0;
  if (!text.empty()) {
    events.push_back(assistant_event::TextStart{index});
    events.push_back(assistant_event::TextDelta{index, SharedText(text)});
    events.push_back(assistant_event::TextEnd{index});
    ++index;
  }
  for (const ScriptedCall& call : calls) {
    events.push_back(assistant_event::ToolCallStart{index, SharedText(call.id), SharedText(call.name)});
    events.push_back(assistant_event::ToolCallDelta{index, SharedText(call.arguments_json)});
    events.push_back(assistant_event::ToolCallEnd{index});
    ++index;
  }
  events.push_back(assistant_event::Done{reason, Usage{}});
  return events;
}

std::vector<AssistantEvent> error_reply(std::string_view error_text, StreamErrorReason reason) {
  return {assistant_event::Start{}, assistant_event::Error{reason, SharedText(error_text)}};
}

// The list is taken by value, so a caller that passes a copy keeps its own Start.
std::vector<AssistantEvent> without_start(std::vector<AssistantEvent> events) {
  std::erase_if(events, [](const AssistantEvent& event) { return std::holds_alternative<assistant_event::Start>(event); });
  return events;
}

}  // namespace zelto::testing
