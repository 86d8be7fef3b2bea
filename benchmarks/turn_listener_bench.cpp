// The turn listener over long replies streamed as 4-byte text deltas, with
// the chat's transcript kept in memory so only the listener is measured:
//   build/benchmarks/turn_listener_bench
//
// Each reply is 50 KB or 200 KB of sentences, with a blank line every
// 2 KB or none; the clock moves 1 ms per delta, so the paragraph-free reply
// publishes at sentence ends every 1.5 s. Reported: time per KB (compare
// 200 KB with 50 KB: the listener must stay linear), publishes and bytes
// stored per reply.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/recording_turn_services.hpp"
#include "runner/tests/support/streamed_reply.hpp"

namespace {

using namespace zelto;

class MemoryTranscript final : public turn::TurnTranscript {
 public:
  void store(app::App&, const chat::Message& message, bool) override {
    ++stores;
    // Text messages are only counted: the listener reads back cards alone.
    if (const auto* text = std::get_if<chat::TextBody>(&message.body)) {
      bytes += text->text.size();
      return;
    }
    messages[message.id] = message;
  }
  void publish_sync_copy(app::App&, const chat::Message&) override {}
  void remove(app::App&, std::string_view, std::string_view id) override { messages.erase(std::string(id)); }
  std::optional<chat::Message> read(app::App&, std::string_view, std::string_view id) override {
    const auto found = messages.find(std::string(id));
    return found == messages.end() ? std::nullopt : std::optional<chat::Message>(found->second);
  }
  std::map<std::string, chat::Message> messages;
  std::size_t stores = 0;
  std::size_t bytes = 0;
};

std::string reply_text(std::size_t size, bool paragraphs) {
  const std::string sentence = "The quick brown fox jumps over the lazy dog. ";
  std::string text;
  while (text.size() < size) {
    text += sentence;
    if (paragraphs && text.size() % 2048 < sentence.size()) text += "\n\n";
  }
  text.resize(size);
  return text;
}

void BM_StreamReply(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0)) * 1024;
  const bool paragraphs = state.range(1) != 0;
  const std::string text = reply_text(size, paragraphs);
  testing::AppFixture fixture;
  auto services = std::make_shared<testing::RecordingTurnServices>();
  std::size_t publishes = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto transcript = std::make_shared<MemoryTranscript>();
    turn::TurnProgress progress(
        turn::TurnFacts{fixture.shared_app(), "j1", "c1", "b1", "m", 0, {}, services, transcript});
    testing::StreamedReply reply([&](const agent::AgentEvent& event) { turn::handle_agent_event(progress, event); });
    reply.start();
    for (std::size_t at = 0; at < text.size(); at += 4) {
      reply.text(std::string_view(text).substr(at, 4));
      fixture.clock().advance(std::chrono::milliseconds(1));
    }
    reply.end();
    publishes = transcript->stores;
    bytes = transcript->bytes;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["publishes"] = static_cast<double>(publishes);
  state.counters["bytes_stored"] = static_cast<double>(bytes);
  state.counters["us_per_KB"] = benchmark::Counter(static_cast<double>(state.iterations() * size / 1024),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamReply)
    ->ArgsProduct({{50, 200}, {0, 1}})
    ->ArgNames({"KB", "paragraphs"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
