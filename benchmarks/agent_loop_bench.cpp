// One reply of 1 MiB of text in 20,000 deltas streamed through agent_loop to
// a reader that keeps up, beside the same events moved through a channel of
// the run's capacity (256) alone. The run should cost at most four times the
// channel; peak_rss_mib is the process's peak resident size after the
// benchmark.
//
//   build/benchmarks/agent_loop_bench
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/io_context.hpp>
#include <string>
#include <vector>

#include "agent/src/agent_loop/entries.hpp"
#include "base/src/base/async/spawn.hpp"
#include "agent/tests/support/scripted_provider.hpp"

namespace {

using namespace zelto;
using namespace zelto::agent;

constexpr std::size_t kDeltas = 20'000;
constexpr std::size_t kReplyBytes = 1024 * 1024;

std::vector<AssistantEvent> long_reply() {
  std::vector<AssistantEvent> events{assistant_event::Start{}, assistant_event::TextStart{0}};
  const std::string piece(kReplyBytes / kDeltas, 'x');
  for (std::size_t i = 0; i < kDeltas; ++i) events.push_back(assistant_event::TextDelta{0, SharedText(piece)});
  events.push_back(assistant_event::TextEnd{0});
  events.push_back(assistant_event::Done{StopReason::Stop, Usage{}});
  return events;
}

Task<void> read_all(Receiver<AgentEvent>& events, std::size_t& count) {
  while (std::optional<AgentEvent> event = co_await events.receive()) {
    benchmark::DoNotOptimize(*event);
    ++count;
  }
}

// One whole run; gives the number of events the reader took.
std::size_t stream_once(const std::vector<AssistantEvent>& reply, std::vector<AgentEvent>* keep = nullptr) {
  boost::asio::io_context io(1);
  auto provider = std::make_shared<testing::ScriptedProvider>(std::vector<std::vector<AssistantEvent>>{reply});
  AgentContext context;
  context.messages.emplace_back(user_text_message("write a long story", system_clock()));
  std::vector<AgentMessage> no_prompts;
  AgentLoopStart started =
      agent_loop(io.get_executor(), std::move(no_prompts), std::move(context), AgentLoopConfig(provider), CancellationToken());
  std::size_t count = 0;
  auto reader = [&]() -> Task<void> {
    while (std::optional<AgentEvent> event = co_await started.events.receive()) {
      ++count;
      if (keep) keep->push_back(std::move(*event));
    }
  };
  spawn_detached(io.get_executor(), reader());
  io.run();
  return count;
}

double peak_rss_mib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_AgentLoopStream(benchmark::State& state) {
  const std::vector<AssistantEvent> reply = long_reply();
  std::size_t events = 0;
  for (auto _ : state) events = stream_once(reply);
  state.counters["events"] = static_cast<double>(events);
  state.counters["peak_rss_mib"] = peak_rss_mib();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kReplyBytes));
}
BENCHMARK(BM_AgentLoopStream)->Unit(benchmark::kMillisecond);

void BM_ChannelBaseline(benchmark::State& state) {
  std::vector<AgentEvent> recorded;
  stream_once(long_reply(), &recorded);
  for (auto _ : state) {
    boost::asio::io_context io(1);
    auto [sender, receiver] = channel<AgentEvent>(kAgentLoopEventCapacity);
    auto writer = [&, sender = std::move(sender)]() mutable -> Task<void> {
      for (const AgentEvent& event : recorded) {
        AgentEvent copy = event;
        (void)co_await sender.send(std::move(copy));
      }
      const auto done = std::move(sender);
    };
    std::size_t count = 0;
    spawn_detached(io.get_executor(), writer());
    spawn_detached(io.get_executor(), read_all(receiver, count));
    io.run();
    benchmark::DoNotOptimize(count);
  }
  state.counters["events"] = static_cast<double>(recorded.size());
  state.counters["peak_rss_mib"] = peak_rss_mib();
}
BENCHMARK(BM_ChannelBaseline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
