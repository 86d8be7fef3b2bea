// The readable one-line form of assistant events that recorded streams
// (tests/fixtures/sse/<api>/<case>.events) and test failures use:
//   Start
//   TextDelta 0 "Hel"
//   ToolCallStart 1 "toolu_1" "get_weather"
//   ServerBlock 0 {"id":"srvtoolu_1",…}
//   Done Stop input=12 output=3 total=15 cost=0.000135
//   Error "Request aborted" aborted
// Texts are JSON string literals; cache and reasoning counts appear when
// they are not zero or absent.
#pragma once

#include <string>
#include <vector>

#include "agent/src/messages/assistant_event.hpp"

namespace zelto::testing {

std::string event_text(const agent::AssistantEvent& event);
std::vector<std::string> event_texts(const std::vector<agent::AssistantEvent>& events);

}  // namespace zelto::testing
