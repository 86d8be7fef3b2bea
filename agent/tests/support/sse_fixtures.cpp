/*
 * Loads recorded provider streams, cuts their bodies into chunks in several ways and replays the
 * chunks through the SSE reader and a provider's parser. The resulting texts can be compared with
 * a fixture's expected events, and they should be the same for every split, since chunk borders
 * carry no meaning.
 */
#include "agent/tests/support/sse_fixtures.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "base/src/sse/sse_reader.hpp"
#include "agent/tests/support/event_text.hpp"
#include "base/tests/support/test_paths.hpp"

namespace zelto::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

std::vector<SseFixture> load_sse_fixtures(std::string_view api) {
  const std::filesystem::path folder = source_path("agent/tests/fixtures/sse") / api;
  std::vector<SseFixture> fixtures;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".sse") continue;
    SseFixture fixture;
    fixture.name = entry.path().stem().string();
    fixture.body = read_file(entry.path());
    // replace_extension changes a path in place and entry.path() is const, so it works on a copy:
    // case.sse leads to case.events.
    std::istringstream lines(read_file(std::filesystem::path(entry.path()).replace_extension(".events")));
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) fixture.events.push_back(line);
    fixtures.push_back(std::move(fixture));
  }
  // Directory iteration has no fixed order; sorting by name keeps test runs comparable.
  std::sort(fixtures.begin(), fixtures.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return fixtures;
}

std::vector<Split> fixture_splits(std::string_view body) {
  std::vector<Split> splits;
  splits.push_back({"whole", {std::string(body)}});
  Split bytes{"one byte per chunk", {}};
  for (const char c : body) bytes.chunks.emplace_back(1, c);
  splits.push_back(std::move(bytes));
  // Fixed seeds let a failing split be repeated with the same standard library.
  for (const std::uint32_t seed : {7u, 1234u, 987654u}) {
    std::mt19937 random(seed);
    Split split{"random split, seed " + std::to_string(seed), {}};
    for (std::size_t at = 0; at < body.size();) {
      const std::size_t size = std::uniform_int_distribution<std::size_t>(1, 97)(random);
      // substr cuts the last chunk to what is left: with 100 bytes, at 90 and size 50, it gives 10
      // bytes, and at becomes 140, which ends the loop.
      split.chunks.emplace_back(body.substr(at, size));
      at += size;
    }
    splits.push_back(std::move(split));
  }
  return splits;
}

std::vector<std::string> replay_through_parser(const std::vector<std::string>& chunks, agent::StreamParser& parser) {
  // The parser appends to this same list, so Start has to be in it before the first event is
  // parsed.
  std::vector<agent::AssistantEvent> events{agent::assistant_event::Start{}};
  sse::SseReader reader;
  for (const auto& chunk : chunks) {
    for (const auto& event : reader.push(chunk)) {
      agent::ParseStep step = parser.on_event(event, events);
      // A failure ends the replay with the Error as its last event; finish is not called, and
      // later events and chunks are ignored.
      if (step.kind == agent::ParseStep::Kind::fail) {
        events.push_back(agent::assistant_event::Error{agent::StreamErrorReason::Error, agent::SharedText(step.error)});
        return event_texts(events);
      }
      if (step.kind == agent::ParseStep::Kind::stop) {
        parser.finish(events);
        return event_texts(events);
      }
    }
  }
  parser.finish(events);
  return event_texts(events);
}

}  // namespace zelto::testing
