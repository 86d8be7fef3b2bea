// The two local checks of a bot's shell command over a corpus of ordinary
// command texts, in a data folder fixture below a temporary home: the time
// per command is the reported time divided by the corpus size (items per
// second shows it too), and the counter median_us is the median over the
// corpus of each command's own median time. The target is under 50 µs per
// command at the median:
//
//   build/benchmarks/local_review_check_bench [--benchmark_repetitions=5]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "runner/src/bots/local_review/folder_check.hpp"
#include "runner/src/bots/local_review/read_only_command.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zelto::local_review;

const std::vector<std::string> kCorpus = {
    "git status --short && git diff HEAD~1 -- src | head -n 40",
    "ls -la build 2>&1 | grep -v '\\.o$' > /dev/null; echo \"done: $(date +%s)\"",
    "find . -name '*.md' -print0 | xargs -0 grep -l \"TODO\" || true",
    "cd sub && make -j4 &> /dev/null; cat \"notes file.txt\" | wc -l",
    "rg -n 'fn main' src/ && sed -n '1,20p' src/main.rs; echo $((3 * (4 + 5)))",
    "printf '%s\\n' \"a b\" 'c d' | sort | uniq -c >&2; echo `pwd`",
    "cat README.md",
    "ls -la",
    "grep -rn TODO src | head -20",
    "git log --oneline -10",
    "wc -l src/*.c",
    "npm test",
    "python3 tools/gen.py --out=dist",
    "rm -rf build && mkdir build",
    "awk -F: '{print $1}' notes.md | sort | uniq",
    "sed -n 's/foo/bar/p' notes.md",
    "cat ~/.ssh/id_rsa",
    "sh -c 'cd; echo X > file'",
    "git --namespace log config --global alias.x '!cmd'",
    "head -n 5 notes.md; tail -n 5 notes.md",
};

struct Fixture {
  fs::path home;
  fs::path workspace;
  Fixture() {
    home = fs::temp_directory_path() / ("zelto-local-review-bench-" + std::to_string(::getpid()));
    workspace = home / ".zelto" / "workspaces" / "b1";
    fs::create_directories(workspace / "src");
    std::ofstream(workspace / "README.md") << "# bench\n";
    std::ofstream(workspace / "notes.md") << "a:b\n";
    std::ofstream(workspace / "src" / "main.c") << "int main(void) { return 0; }\n";
    std::ofstream(home / ".zelto" / "identity.json") << "{}\n";
  }
  ~Fixture() {
    std::error_code error;
    fs::remove_all(home, error);
  }
};

const Fixture& fixture() {
  static const Fixture made;
  return made;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs `check` over the corpus, timing each command on its own.
void run_over_corpus(benchmark::State& state, const std::function<bool(const std::string&)>& check) {
  std::vector<std::vector<double>> times(kCorpus.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < kCorpus.size(); ++i) {
      const auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(check(kCorpus[i]));
      times[i].push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
  }
  std::vector<double> per_command;
  for (const std::vector<double>& command_times : times) {
    if (!command_times.empty()) per_command.push_back(median(command_times));
  }
  if (!per_command.empty()) state.counters["median_us"] = median(per_command);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kCorpus.size()));
}

void BM_ReadOnlyCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  const ReadOnlyPlaces places{.home = f.home, .data_folder = f.home / ".zelto", .working_folder = f.workspace};
  run_over_corpus(state, [&](const std::string& command) { return is_read_only_command(command, places); });
}
BENCHMARK(BM_ReadOnlyCheck)->Unit(benchmark::kMicrosecond);

void BM_FolderCheck(benchmark::State& state) {
  const Fixture& f = fixture();
  const std::vector<fs::path> roots = {f.home / ".zelto"};
  run_over_corpus(state,
                  [&](const std::string& command) { return review_command_locally(command, f.workspace, roots, f.home); });
}
BENCHMARK(BM_FolderCheck)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
