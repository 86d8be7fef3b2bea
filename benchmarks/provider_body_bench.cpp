// The request bodies of the three wires (Messages, chat completions,
// Responses) and their compact text for a 2,000-message conversation holding
// 20 Base64 images of 4.7 MB each. A request carries at most 16 MiB of image
// data, so the body holds only the newest few: each run prints how many
// (`images_sent` of `images_given`). provider_body_vs_jq.sh runs each beside
// `jq -c -S .` on the same body (target: at most half of jq's time) and
// checks the peak memory growth of one build and write (target: at most 2.5
// times the body's size: the image texts are copied once, into the body).
//
//   build/benchmarks/provider_body_bench                             the benchmarks
//   build/benchmarks/provider_body_bench --write-sample=WIRE,PATH    one body, for jq
//   build/benchmarks/provider_body_bench --peak-rss=WIRE             growth and body size
// WIRE is messages, chat or responses.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include "benchmarks/support/process_memory.hpp"
#include "agent/src/providers/anthropic/anthropic_body.hpp"
#include "agent/src/providers/openai/chat_body.hpp"
#include "agent/src/providers/request_body.hpp"
#include "agent/src/providers/responses/responses_body.hpp"

namespace {

using namespace zelto::agent;

constexpr std::size_t kImageBytes = 4'700'000;
constexpr std::size_t kImages = 20;

StreamRequest conversation() {
  StreamRequest request;
  request.system_prompt = "You are a careful assistant.";
  const std::string image(kImageBytes, 'Q');
  const std::string words =
      "The quick brown fox jumps over the lazy dog, then checks the \"results\" and writes them down.\n";
  for (std::size_t i = 0; request.messages.size() < 2000; ++i) {
    UserMessage user;
    user.content.push_back(TextPart{SharedText(words + std::to_string(i))});
    if (i % (1000 / kImages) == 0) user.content.push_back(ImagePart{SharedText(image), SharedText("image/png")});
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

// The body of one wire for `request`, as it goes out.
std::string body_text(std::string_view wire, const StreamRequest& request) {
  if (wire == "chat") {
    static const auto provider = new_openai_compat_provider("openai", "https://h/v1", "key", "gpt-x");
    return write_request_body(build_chat_completions_body(provider, request));
  }
  if (wire == "responses") {
    static const auto provider = new_responses_provider("openai", "https://h/v1", "key", "gpt-x");
    return write_request_body(build_responses_body(provider, request));
  }
  static const auto provider = new_anthropic_provider("key");
  return write_request_body(build_anthropic_body(provider, request));
}

// How many of the conversation's images the body really carries: the
// request's image limits replace older ones with a note.
std::size_t images_in_body(std::string_view body) {
  const std::string run(kImageBytes, 'Q');
  std::size_t count = 0;
  for (std::size_t at = body.find(run); at != std::string_view::npos; at = body.find(run, at + run.size())) ++count;
  return count;
}

void BM_BuildAndWriteBody(benchmark::State& state, std::string_view wire) {
  const StreamRequest request = conversation();
  std::size_t bytes = 0;
  std::string last;
  for (auto _ : state) {
    std::string text = body_text(wire, request);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
    last = std::move(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["images_sent"] = static_cast<double>(images_in_body(last));
  state.counters["images_given"] = static_cast<double>(kImages);
}
BENCHMARK_CAPTURE(BM_BuildAndWriteBody, messages, "messages")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BuildAndWriteBody, chat, "chat")->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK_CAPTURE(BM_BuildAndWriteBody, responses, "responses")->Unit(benchmark::kMillisecond)->MinTime(2.0);

int peak_rss(std::string_view wire) {
  const StreamRequest request = conversation();
  (void)body_text(wire, StreamRequest{});  // the provider, built before the measurement
  // Restart the high-water mark from the current size.
  zelto::bench::reset_peak_resident();
  const long before = zelto::bench::status_kib("VmRSS");
  const std::string body = body_text(wire, request);
  const long peak = zelto::bench::status_kib("VmHWM");
  std::printf("body %zu bytes, peak growth %ld bytes, ratio %.2f, images %zu of %zu\n", body.size(),
              (peak - before) * 1024, static_cast<double>(peak - before) * 1024 / static_cast<double>(body.size()),
              images_in_body(body), kImages);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--write-sample=")) {
      const std::string_view rest = arg.substr(15);
      const std::size_t comma = rest.find(',');
      if (comma == std::string_view::npos) {
        std::fprintf(stderr, "usage: --write-sample=WIRE,PATH\n");
        return 2;
      }
      std::ofstream(std::string(rest.substr(comma + 1)), std::ios::binary) << body_text(rest.substr(0, comma), conversation());
      return 0;
    }
    if (arg.starts_with("--peak-rss=")) return peak_rss(arg.substr(11));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
