// Recorded provider streams: tests/fixtures/sse/<api>/<case>.sse holds the
// raw body bytes of one reply, <case>.events the events it must give, one
// per line in the form of event_text.hpp, "Start" first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/providers/provider_request.hpp"

namespace zelto::testing {

struct SseFixture {
  std::string name;  // the case
  std::string body;
  std::vector<std::string> events;
};

// Every case of one API, by name.
std::vector<SseFixture> load_sse_fixtures(std::string_view api);

// The ways a body is cut for a replay: "whole", "one byte per chunk" and
// three random splits with fixed seeds.
struct Split {
  std::string name;
  std::vector<std::string> chunks;
};
std::vector<Split> fixture_splits(std::string_view body);

// What the request loop gives for an accepted response with these chunks:
// Start, then the parser's events until it stops (then it finishes), fails
// (then one Error) or the body ends (then it finishes).
std::vector<std::string> replay_through_parser(const std::vector<std::string>& chunks, agent::StreamParser& parser);

}  // namespace zelto::testing
