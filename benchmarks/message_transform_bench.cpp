// The message transform against a plain copy of the same conversation:
// 5,000 messages holding 30 images of 1 MiB of base64 each. The transform
// should cost at most twice the copy and allocate no image-sized block (the
// image bytes are shared, never copied). Each case runs five times, the
// cases interleaved in random order, and the ratios are those of the
// fastest repetitions, so that a loaded machine sways them least.
//
//   build/benchmarks/message_transform_bench
#include <benchmark/benchmark.h>

#include "benchmarks/support/cpu_time_reporter.hpp"

#include <atomic>
#include <cstdio>
#include <map>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "agent/src/providers/message_transform.hpp"
#include "agent/src/messages/tool_id.hpp"

namespace {

// Counts what the measured code allocates: all bytes, and those in blocks the
// size of one image's text (a copied image); the message lists themselves
// are larger blocks and do not count.
constexpr std::size_t kImageBytes = 1024 * 1024;
std::atomic<std::size_t> allocated_bytes{0};
std::atomic<std::size_t> image_sized_bytes{0};

}  // namespace

// The replacements pair with each other; GCC cannot see that.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
  allocated_bytes.fetch_add(size, std::memory_order_relaxed);
  if (size >= kImageBytes && size < kImageBytes + 4096) image_sized_bytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace zelto::agent;

std::vector<AgentMessage> conversation() {
  std::vector<AgentMessage> messages;
  const std::string image_data(kImageBytes, 'A');
  std::size_t images = 0;
  for (std::size_t turn = 0; messages.size() < 5000; ++turn) {
    UserMessage user;
    user.content.push_back(TextPart{"Please look at the next file and tell me what it does, step by step."});
    if (turn % 55 == 0 && images < 30) {
      user.content.push_back(ImagePart{SharedText(image_data), "image/png"});
      ++images;
    }
    messages.push_back(std::move(user));

    AssistantMessage reply;
    reply.provider = "openai";
    reply.model = "gpt-6";
    reply.content.push_back(ThinkingPart{"Reading the file first.", std::nullopt});
    reply.content.push_back(TextPart{"I will read it."});
    const std::string id = "call:" + std::to_string(turn);
    reply.content.push_back(ToolCall{SharedText(id), "read", zelto::json::Value(zelto::json::Object{})});
    reply.stop_reason = StopReason::ToolUse;
    messages.push_back(std::move(reply));

    ToolResultMessage result;
    result.tool_call_id = SharedText(id);
    result.tool_name = "read";
    result.content.push_back(TextPart{"int main() { return 0; }"});
    messages.push_back(std::move(result));
  }
  return messages;
}

const std::vector<AgentMessage>& shared_conversation() {
  static const std::vector<AgentMessage> messages = conversation();
  return messages;
}

void report_allocations(benchmark::State& state, std::size_t bytes, std::size_t image_sized) {
  state.counters["alloc_bytes_per_run"] = benchmark::Counter(static_cast<double>(bytes) / state.iterations());
  state.counters["image_sized_bytes_per_run"] =
      benchmark::Counter(static_cast<double>(image_sized) / state.iterations());
}

void BM_PlainCopy(benchmark::State& state) {
  const auto& messages = shared_conversation();
  const std::size_t bytes_before = allocated_bytes.load(), image_before = image_sized_bytes.load();
  for (auto _ : state) {
    std::vector<AgentMessage> copy = messages;
    benchmark::DoNotOptimize(copy.data());
  }
  report_allocations(state, allocated_bytes.load() - bytes_before, image_sized_bytes.load() - image_before);
}
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Repetitions(5);

// Argument 1: the replies come from another provider, so their reasoning
// becomes text and every tool-call id is normalised; 0: from the receiver.
void BM_TransformWithSources(benchmark::State& state) {
  const auto& messages = shared_conversation();
  const bool foreign = state.range(0) == 1;
  const TransformTarget target{foreign ? "anthropic" : "openai", foreign ? "claude-opus-5" : "gpt-6",
                               sanitize_tool_id, true};
  const std::size_t bytes_before = allocated_bytes.load(), image_before = image_sized_bytes.load();
  for (auto _ : state) {
    auto entries = transform_messages_with_sources(messages, target);
    benchmark::DoNotOptimize(entries.data());
  }
  report_allocations(state, allocated_bytes.load() - bytes_before, image_sized_bytes.load() - image_before);
}
BENCHMARK(BM_TransformWithSources)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
  // Interleaved unless the command line says otherwise (a later flag wins).
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  zelto::bench::CpuTimeReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto copy = reporter.fastest.find("BM_PlainCopy");
  for (const auto& [name, label] : {std::pair{"BM_TransformWithSources/1", "another provider's replies"},
                                    std::pair{"BM_TransformWithSources/0", "the receiver's own replies"}}) {
    const auto found = reporter.fastest.find(name);
    if (copy == reporter.fastest.end() || found == reporter.fastest.end() || copy->second == 0) continue;
    const double ratio = found->second / copy->second;
    std::printf("transform of %s / plain copy = %.2f (%.3f ms against %.3f ms; target at most 2.0)%s\n", label,
                ratio, found->second, copy->second, ratio <= 2.0 ? "" : "  OVER");
  }
  benchmark::Shutdown();
  return 0;
}
