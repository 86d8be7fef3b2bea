// The context estimate and the cut search over a conversation with no counted
// usage (the worst case: every message is estimated, every tool call's
// arguments written as compact JSON), beside one compact-JSON serialisation
// of the same messages' counted parts into a byte-counting sink (one small
// buffer, emptied after each part, its sizes summed). Both are timed in the
// same run; `ratio` is estimate + cut over the serialisation, target ≤ 2.
//
//   build/benchmarks/compaction_estimate_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "agent/src/compaction/compaction_cut.hpp"
#include "agent/src/compaction/compaction_settings.hpp"
#include "agent/src/compaction/context_estimate.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"

namespace {

using namespace zelto;
using namespace zelto::agent;

// Turns of a user request, a reply with one tool call of 1 KiB of arguments,
// and its result; no reply reports usage.
std::vector<AgentMessage> conversation(std::size_t count) {
  const std::string command(1000, 'c');
  const json::Value arguments = *json::parse("{\"command\":\"" + command + "\",\"timeout\":120}");
  std::vector<AgentMessage> messages;
  messages.reserve(count);
  for (std::size_t i = 0; messages.size() < count; ++i) {
    switch (i % 3) {
      case 0:
        messages.emplace_back(UserMessage{{TextPart{"Run the next step of the build and tell me what failed."}}, 0});
        break;
      case 1: {
        AssistantMessage reply;
        reply.content.push_back(TextPart{"Running it now."});
        reply.content.push_back(ToolCall{"call", "bash", arguments});
        reply.stop_reason = StopReason::ToolUse;
        messages.emplace_back(std::move(reply));
        break;
      }
      default:
        messages.emplace_back(
            ToolResultMessage{"call", "bash", {TextPart{SharedText(std::string(200, 'o'))}}, {}, false, 0});
    }
  }
  return messages;
}

// The counted parts written once as compact JSON, counting bytes.
class ByteCountingSink {
 public:
  std::uint64_t bytes = 0;

  void write(const json::Value& value) {
    buffer_.clear();
    json::append_compact(buffer_, value);
    bytes += buffer_.size();
  }
  void write(std::string_view text) {
    buffer_.clear();
    json::append_compact(buffer_, json::Value(text));
    bytes += buffer_.size();
  }

 private:
  std::string buffer_;
};

std::uint64_t serialise(const std::vector<AgentMessage>& messages) {
  ByteCountingSink sink;
  for (const AgentMessage& message : messages) {
    if (const auto* user = std::get_if<UserMessage>(&message)) {
      for (const ContentPart& part : user->content) sink.write(std::get<TextPart>(part).text.view());
    } else if (const auto* reply = std::get_if<AssistantMessage>(&message)) {
      for (const AssistantPart& part : reply->content) {
        if (const auto* text = std::get_if<TextPart>(&part)) sink.write(text->text.view());
        if (const auto* call = std::get_if<ToolCall>(&part)) sink.write(call->arguments);
      }
    } else if (const auto* result = std::get_if<ToolResultMessage>(&message)) {
      for (const ContentPart& part : result->content) sink.write(std::get<TextPart>(part).text.view());
    }
  }
  return sink.bytes;
}

void BM_compaction_estimate(benchmark::State& state) {
  const std::vector<AgentMessage> messages = conversation(static_cast<std::size_t>(state.range(0)));
  const CompactionSettings settings;
  double estimate_seconds = 0;
  double serialise_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    const ContextEstimate estimate = estimate_context_tokens(messages);
    const CompactionCut cut = find_compaction_cut(messages, settings.keep_recent_tokens);
    const auto middle = std::chrono::steady_clock::now();
    const std::uint64_t bytes = serialise(messages);
    const auto end = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(estimate);
    benchmark::DoNotOptimize(cut);
    benchmark::DoNotOptimize(bytes);
    const double first = std::chrono::duration<double>(middle - start).count();
    estimate_seconds += first;
    serialise_seconds += std::chrono::duration<double>(end - middle).count();
    state.SetIterationTime(first);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["serialise_us"] = serialise_seconds / iterations * 1e6;
  state.counters["ratio"] = estimate_seconds / serialise_seconds;
}
BENCHMARK(BM_compaction_estimate)->Arg(400)->Arg(10'000)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
