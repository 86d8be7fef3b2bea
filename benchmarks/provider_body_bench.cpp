// build_anthropic_body and its compact text for a 2,000-message conversation
// holding 20 Base64 images of 4.7 MB each. provider_body_vs_jq.sh runs it
// beside `jq -c -S .` on the same body (target: at most half of jq's time)
// and checks the peak memory growth of one build and write (target: at most
// 2.5 times the body's size: the image texts are copied once, into the body).
//
//   build/benchmarks/provider_body_bench                       the benchmark
//   build/benchmarks/provider_body_bench --write-sample=PATH   the body, for jq
//   build/benchmarks/provider_body_bench --peak-rss            growth and body size
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "agent/src/providers/request_body.hpp"
#include "agent/src/providers/anthropic/anthropic_body.hpp"

namespace {

using namespace zelto::agent;

constexpr std::size_t kImageBytes = 4'700'000;

StreamRequest conversation() {
  StreamRequest request;
  request.system_prompt = "You are a careful assistant.";
  const std::string image(kImageBytes, 'Q');
  const std::string words =
      "The quick brown fox jumps over the lazy dog, then checks the \"results\" and writes them down.\n";
  for (std::size_t i = 0; request.messages.size() < 2000; ++i) {
    UserMessage user;
    user.content.push_back(TextPart{SharedText(words + std::to_string(i))});
    if (i % 50 == 0) user.content.push_back(ImagePart{SharedText(image), SharedText("image/png")});
    request.messages.push_back(std::move(user));
    AssistantMessage reply;
    reply.provider = "anthropic";
    reply.model = "claude-opus-5";
    reply.content.push_back(TextPart{SharedText(words + words)});
    request.messages.push_back(std::move(reply));
  }
  request.cache_points = {1000, 1998};
  return request;
}

std::string body_text(const AnthropicProvider& provider, const StreamRequest& request) {
  return write_request_body(build_anthropic_body(provider, request));
}

void BM_BuildAndWriteBody(benchmark::State& state) {
  const auto provider = new_anthropic_provider("key");
  const StreamRequest request = conversation();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = body_text(provider, request);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BuildAndWriteBody)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A line of /proc/self/status in kB.
long status_kb(std::string_view key) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(key)) return std::stol(line.substr(key.size()));
  return -1;
}

int peak_rss() {
  const auto provider = new_anthropic_provider("key");
  const StreamRequest request = conversation();
  // Restart the high-water mark from the current size.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS:");
  const std::size_t size = body_text(provider, request).size();
  const long peak = status_kb("VmHWM:");
  std::printf("body %zu bytes, peak growth %ld bytes, ratio %.2f\n", size, (peak - before) * 1024,
              static_cast<double>(peak - before) * 1024 / static_cast<double>(size));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--write-sample=")) {
      std::ofstream(std::string(arg.substr(15)), std::ios::binary) << body_text(new_anthropic_provider("key"), conversation());
      return 0;
    }
    if (arg == "--peak-rss") return peak_rss();
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
