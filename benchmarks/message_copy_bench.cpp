// The cost of the agent loop's snapshots: it copies the reply under
// construction twice per streamed event (the context's last entry and the
// MessageUpdate payload). Compares assembling 1 MiB of text in 20,000
// deltas with and without those copies, and times one copy of a large
// message.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/src/base/async/clock.hpp"
#include "agent/src/messages/message_assembler.hpp"

namespace zelto::agent {
namespace {

constexpr std::size_t total_bytes = 1 << 20;
constexpr std::size_t delta_count = 20000;

std::vector<AssistantEvent> text_stream() {
  std::vector<AssistantEvent> events;
  events.push_back(assistant_event::Start{});
  events.push_back(assistant_event::TextStart{0});
  const std::size_t piece = total_bytes / delta_count;
  for (std::size_t i = 0; i < delta_count; ++i) {
    events.push_back(assistant_event::TextDelta{0, SharedText(std::string(piece, 'a' + i % 26))});
  }
  events.push_back(assistant_event::TextEnd{0});
  events.push_back(assistant_event::Done{StopReason::Stop, Usage{}});
  return events;
}

void BM_AssembleWithoutSnapshots(benchmark::State& state) {
  const std::vector<AssistantEvent> events = text_stream();
  for (auto _ : state) {
    MessageAssembler assembler("anthropic", "claude-sonnet-4-5-20250929", system_clock());
    for (const AssistantEvent& event : events) assembler.apply(event);
    AssistantMessage reply = std::move(assembler).finish(false);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes));
}

void BM_AssembleWithTwoSnapshotsPerEvent(benchmark::State& state) {
  const std::vector<AssistantEvent> events = text_stream();
  for (auto _ : state) {
    MessageAssembler assembler("anthropic", "claude-sonnet-4-5-20250929", system_clock());
    std::vector<AgentMessage> context(1);
    for (const AssistantEvent& event : events) {
      assembler.apply(event);
      // As the loop does: one copy replaces the context's last entry, one
      // goes out with the MessageUpdate event and is dropped by its reader.
      context.back() = assembler.message();
      AgentMessage update = assembler.message();
      benchmark::DoNotOptimize(update);
    }
    AssistantMessage reply = std::move(assembler).finish(false);
    benchmark::DoNotOptimize(reply);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total_bytes));
}

// A long reply: thinking, 1 MiB of text, 20 tool calls, a server block.
void BM_CopyLargeMessage(benchmark::State& state) {
  AssistantMessage message = new_assistant_message("anthropic", "claude-sonnet-4-5-20250929", system_clock());
  message.content.push_back(ThinkingPart{SharedText(std::string(64 * 1024, 't')), SharedText("sig")});
  message.content.push_back(TextPart{SharedText(std::string(total_bytes, 'x'))});
  for (int i = 0; i < 20; ++i) {
    message.content.push_back(ToolCall{"toolu_" + std::to_string(i), "write",
                                       json::Object{{"path", "a.txt"}, {"content", std::string(10000, 'c')}}});
  }
  message.content.push_back(ServerBlockPart{json::Object{{"type", "web_search_tool_result"}}});
  const AgentMessage source = message;
  for (auto _ : state) {
    AgentMessage copy = source;
    benchmark::DoNotOptimize(copy);
  }
}

BENCHMARK(BM_AssembleWithoutSnapshots)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssembleWithTwoSnapshotsPerEvent)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyLargeMessage);

}  // namespace
}  // namespace zelto::agent

BENCHMARK_MAIN();
