// What a log call costs: dropped below every directive (one atomic load),
// dropped by its target (one filter lookup), and written to a sink that
// discards the line (formatting included).
#include <benchmark/benchmark.h>

#include "base/src/base/log.hpp"
#include "base/src/base/logger.hpp"

namespace {

using namespace zelto;

void install(std::string_view filter) {
  log::Logger::Options options;
  options.filter = *log::LogFilter::parse(filter);
  options.colour = false;
  options.sink = [](std::string_view line) { benchmark::DoNotOptimize(line.data()); };
  log::replace_logger(std::make_unique<log::Logger>(std::move(options)));
}

const Error failure = Error("connection refused").context("uploading blob");
const std::string chat_id = "c-0b9f3e2a";

void BM_DroppedBelowEveryDirective(benchmark::State& state) {
  install("zelto=info,zelto_agent=info");
  for (auto _ : state) log::debug("zelto::sync", "uploading blob", {{"error", failure}, {"chat_id", chat_id}});
}
BENCHMARK(BM_DroppedBelowEveryDirective);

void BM_DroppedByTarget(benchmark::State& state) {
  install("zelto=warn,zelto::sync=debug,zelto_agent=info");
  for (auto _ : state) log::debug("zelto::app", "uploading blob", {{"error", failure}, {"chat_id", chat_id}});
}
BENCHMARK(BM_DroppedByTarget);

void BM_Written(benchmark::State& state) {
  install("zelto=info,zelto_agent=info");
  for (auto _ : state)
    log::warn("zelto::sync", "relay rejected blob; dropping", {{"error", failure}, {"chat_id", chat_id}});
}
BENCHMARK(BM_Written);

}  // namespace

BENCHMARK_MAIN();
