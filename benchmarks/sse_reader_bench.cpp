// SseReader::push over synthetic event streams of 64 and 128 MiB (many
// 40-byte deltas and, every 16 MiB, one 4 MiB data event), fed in chunks of
// 1, 64 and 16384 bytes. sse_reader_targets.py runs it five times and
// checks the fastest run of each: 128 MiB takes at most 2.3 times as long as
// 64 MiB for each chunk size (the reader stays linear), and 64-byte and
// 16 KiB chunks parse at 500 MB/s or more. The "faults" counter is the
// page faults of the timed passes.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <map>
#include <string>

#include "base/src/base/freed_memory.hpp"
#include "base/src/sse/sse_reader.hpp"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

const std::string& body_of(std::size_t mib) {
  static std::map<std::size_t, std::string> bodies;
  auto& body = bodies[mib];
  if (!body.empty()) return body;
  const std::string small = "data: {\"d\":\"abcdefghijklmnopqrstuvwx\"}\n\n";  // 40 bytes
  const std::string big = "event: big\ndata: " + std::string(4 * kMiB, 'x') + "\n\n";
  body.reserve(mib * kMiB + big.size());
  while (body.size() < mib * kMiB) {
    if (body.size() % (16 * kMiB) < small.size()) body += big;
    body += small;
  }
  return body;
}

void BM_SseReader(benchmark::State& state) {
  const std::string& body = body_of(static_cast<std::size_t>(state.range(0)));
  const auto chunk = static_cast<std::size_t>(state.range(1));
  std::size_t events = 0;
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  for (auto _ : state) {
    zelto::sse::SseReader reader;
    events = 0;
    for (std::size_t at = 0; at < body.size(); at += chunk) {
      auto out = reader.push(std::string_view(body).substr(at, chunk));
      events += out.size();
      benchmark::DoNotOptimize(out);
    }
  }
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  state.counters["faults"] = static_cast<double>(after.ru_minflt - before.ru_minflt);
  state.counters["events"] = static_cast<double>(events);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_SseReader)
    ->ArgsProduct({{64, 128}, {1, 64, 16384}})
    ->ArgNames({"mib", "chunk"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

// The allocator runs as in the program: with glibc's own adjustment, whether
// a pass finds the megabytes of the previous reader kept or faults them in
// again (some 3,000 pages, which cost as much as the 64 MiB pass itself)
// depended on what the case before it had freed.
int main(int argc, char** argv) {
  zelto::keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
