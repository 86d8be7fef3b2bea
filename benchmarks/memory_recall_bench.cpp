// The recall search over a large bot memory beside ripgrep on the same
// files: 1000 daily logs of 50 entries, a 256 KiB MEMORY.md and 50 notes.
// Both runs look for the same pattern; rg (Debian's ripgrep) is started as a
// process per search, once with its default threads and once with -j1.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "runner/src/bots/memory/recall_search.hpp"

namespace {

using namespace zelto;

// Both sides get this text, so it must stay valid in both regex syntaxes and hold no single quote,
// which would end the shell quoting in run_rg.
constexpr const char* pattern = "(?i)invoice [0-9]+7";

// The index is always n % 8, so the modulus must change with the number of entries.
const char* words[] = {"bought milk", "paid invoice", "called the bank", "fixed the build", "wrote notes",
                       "reviewed the plan", "met Sam", "booked a train"};

std::string workspace_folder() {
  // Built on the first call and kept, so each benchmark searches the same files and main removes
  // that same folder.
  static const std::string folder = [] {
    char name[] = "/tmp/zelto-recall-bench-XXXXXX";
    const std::filesystem::path root = ::mkdtemp(name);
    const auto log = root / "memory" / "log";
    std::filesystem::create_directories(log);
    std::size_t n = 0;
    for (int day = 0; day < 1000; ++day) {
      char date[16];
      // Months of 28 days keep every date valid and distinct, with 336 days to a year: day 999
      // gives 2022-12-20.
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2020 + day / 336, 1 + day / 28 % 12, 1 + day % 28);
      std::ofstream out(log / (std::string(date) + ".md"));
      // The counter n runs on through all the files, so "paid invoice" falls where n % 8 is 1, and
      // n = 17 gives the first match.
      for (int line = 0; line < 50; ++line, ++n) {
        char text[128];
        std::snprintf(text, sizeof text, "- %02d:%02d \u00B7 %s %zu\n", line / 3 % 24, line % 60, words[n % 8], n);
        out << text;
      }
    }
    std::ofstream memory(root / "MEMORY.md");
    // Stopping 64 bytes early leaves room for the last line, so the file ends just under 256 KiB.
    for (std::size_t size = 0; size < 262144 - 64; ++n) {
      const std::string line = "- 2024-05-06 " + std::string(words[n % 8]) + " " + std::to_string(n) + "\n";
      memory << line;
      size += line.size();
    }
    for (int note = 0; note < 50; ++note) {
      std::ofstream out(root / "memory" / ("topic " + std::to_string(note) + ".md"));
      // Here "in topic" parts the word invoice from the number, so the notes add text to scan but
      // no matches.
      for (int line = 0; line < 200; ++line, ++n) out << words[n % 8] << " in topic " << n << "\n";
    }
    return root.string();
  }();
  return folder;
}

void BM_RecallSearch(benchmark::State& state) {
  const std::string folder = workspace_folder();
  // Compiled once outside the timed loop, whereas each rg process compiles the pattern again.
  const Regex query = *Regex::compile(pattern);
  std::size_t hits = 0;
  for (auto _ : state) {
    hits = memory::search_memory_for_recall(folder, memory::RecallQuery{&query, std::nullopt, std::nullopt}).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_RecallSearch)->Unit(benchmark::kMillisecond);

void run_rg(benchmark::State& state, const char* threads) {
  const std::string folder = workspace_folder();
  const std::string command = std::string("rg ") + threads + " --no-heading '" + pattern + "' " + folder +
                              " > /dev/null";
  for (auto _ : state) {
    const int status = std::system(command.c_str());
    // rg exits with 1 when nothing matches, which is still a valid run; higher codes mean an
    // error, such as the shell's 127 for a missing command.
    if (!WIFEXITED(status) || WEXITSTATUS(status) > 1) {
      state.SkipWithError("rg failed (Debian: ripgrep)");
      return;
    }
  }
}

void BM_RipgrepPeer(benchmark::State& state) { run_rg(state, ""); }
BENCHMARK(BM_RipgrepPeer)->Unit(benchmark::kMillisecond);

void BM_RipgrepPeerOneThread(benchmark::State& state) { run_rg(state, "-j1"); }
BENCHMARK(BM_RipgrepPeerOneThread)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(workspace_folder());
  return 0;
}
