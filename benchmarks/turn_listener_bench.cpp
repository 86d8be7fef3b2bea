// The turn listener over long replies streamed as 4-byte text deltas, into
// the chat of the test fixture's App, so the listener is measured with the
// store writes and events it makes:
//   build/benchmarks/turn_listener_bench
//
// Each reply is 50 KB or 200 KB of sentences, with a blank line every
// 2 KB or none; the clock moves 1 ms per delta, so the paragraph-free reply
// publishes at sentence ends every 1.5 s. Reported: time per KB, and the
// message events and their bytes per reply. Each publish stores the reply
// so far, so the store's share of the time grows with the reply's length.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "runner/src/bots/turn/turn_progress.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/streamed_reply.hpp"

namespace {

using namespace zelto;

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
  fixture.give_machine_record();
  fixture.add_bot(testing::AppFixture::sample_bot("b1", "Ada"));
  fixture.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
  std::size_t publishes = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    fixture.take_events();
    turn::TurnProgress progress(turn::TurnFacts{fixture.shared_app(), "j1", "c1", "b1", "m", 0, {}});
    testing::StreamedReply reply([&](const agent::AgentEvent& event) { turn::handle_agent_event(progress, event); });
    reply.start();
    for (std::size_t at = 0; at < text.size(); at += 4) {
      reply.text(std::string_view(text).substr(at, 4));
      fixture.clock().advance(std::chrono::milliseconds(1));
    }
    reply.end();
    publishes = 0;
    bytes = 0;
    for (const std::string& event : fixture.take_events()) {
      if (event.find("\"event\":\"message.") == std::string::npos) continue;
      ++publishes;
      bytes += event.size();
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.counters["publishes"] = static_cast<double>(publishes);
  state.counters["event_bytes"] = static_cast<double>(bytes);
  state.counters["us_per_KB"] = benchmark::Counter(static_cast<double>(state.iterations() * size / 1024),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_StreamReply)
    ->ArgsProduct({{50, 200}, {0, 1}})
    ->ArgNames({"KB", "paragraphs"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
