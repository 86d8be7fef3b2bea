// One pass of the routine ticker with one due routine over a store of
// 1,000,000 messages, beside the sqlite3 shell running the same
// last-user-message query on that file (target: the pass at most 1.5 times
// the shell's query). The pass is timed as serve runs it: from the start of
// run_due_routines to its job's turn being entered; the turn and its end
// (the outcome write) come after the pass and are not timed. The shell's
// query is timed two ways: warm, as the pass runs it (the query 1000 times
// in one shell, less 1000 SELECT 1, per query), and as one shell run each
// (its start-up, the best of three SELECT 1 runs, taken off). The ratios
// are printed after the runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "benchmarks/support/sqlite3_shell_timing.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/routines/routine_ticker.hpp"
#include "runner/src/state/roster/routines.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace {

using namespace zelto;
using namespace std::chrono_literals;

constexpr int kMessages = 1'000'000;
constexpr int kChats = 50;
const std::int64_t kStart = zelto::testing::ManualClock::kWallStart.count();

// 1,000,000 messages in 50 chats, every third one the user's, all in the
// last day; one bot of this Runner with an hourly routine due now.
struct Store {
  Store() {
    fixture.give_machine_record();
    roster::Bot bot = zelto::testing::AppFixture::sample_bot("b1", "Ada");
    bot.runner_id = fixture.device_id();
    fixture.add_bot(bot);
    for (int c = 0; c < kChats; ++c) fixture.add_chat(zelto::testing::AppFixture::sample_chat(fmt::format("c{}", c), {"b1"}));
    app::App& app = fixture.app();
    constexpr int kBatch = 10'000;
    for (int first = 0; first < kMessages; first += kBatch) {
      const Status written = app.store.write_transaction([&](sqlite::Connection& connection) -> Status {
        for (int n = first; n < first + kBatch; ++n) {
          chat::Message message;
          message.id = fmt::format("m{}", n);
          message.chat_id = fmt::format("c{}", n % kChats);
          message.state = chat::CompleteState{};
          message.created_at = static_cast<double>(kStart - 86'400 + n * 86'400LL / kMessages);
          if (n % 3 == 0) {
            message.author = chat::YouAuthor{};
          } else {
            message.author = chat::BotAuthor{"b1"};
          }
          message.body = chat::TextBody{"message number " + std::to_string(n), {}, {}};
          auto row = store::upsert_message_row(connection, message);
          if (!row.ok()) return std::move(row).error();
        }
        return {};
      });
      if (!written.ok()) std::abort();
    }
    roster::Routine routine;
    routine.id = "r1";
    routine.bot_id = "b1";
    routine.name = "Morning";
    routine.prompt = "Go.";
    routine.schedule = "every 1h";
    routine.is_enabled = true;
    routine.created_at = kStart - 3660;
    routine.enabled_at = kStart - 3660;
    if (!roster::add_routine(app, routine).ok()) std::abort();
  }

  zelto::testing::AppFixture fixture;
};

Store& store() {
  static Store* built = new Store();
  return *built;
}

double pass_seconds = 0;
double query_seconds = 0;
double shell_warm_seconds = 0;
double shell_run_seconds = 0;

// An hour and a second after each pass the routine is due again; 100 passes
// stay well inside the week after the last user message.
void BM_TickerPass(benchmark::State& state) {
  Store& s = store();
  zelto::testing::TestLoop loop;
  const routines::RoutineCheck no_check = [](app::App&, const roster::Routine&,
                                             CancellationToken) -> Task<routines::CheckAnswer> {
    co_return routines::CheckAnswer{};
  };
  std::chrono::steady_clock::time_point turn_entered;
  s.fixture.turns().set_turn_body([&](std::shared_ptr<app::App>, roster::Job, CancellationToken) -> Task<jobs::JobOutcome> {
    turn_entered = std::chrono::steady_clock::now();
    co_return jobs::JobOutcome::pass;
  });
  double total = 0;
  for (auto _ : state) {
    s.fixture.clock().advance(3601s);
    const auto start = std::chrono::steady_clock::now();
    routines::run_due_routines(s.fixture.shared_app(), loop.executor(), no_check);
    loop.run_until_idle();
    const double seconds = std::chrono::duration<double>(turn_entered - start).count();
    total += seconds;
    state.SetIterationTime(seconds);
  }
  pass_seconds = total / static_cast<double>(state.iterations());
  state.counters["jobs"] = static_cast<double>(s.fixture.turns().jobs().size());
}
BENCHMARK(BM_TickerPass)->Unit(benchmark::kMicrosecond)->Iterations(100)->UseManualTime();

// The pass's one store read alone, beside the shell running it.
void BM_LastUserMessageQuery(benchmark::State& state) {
  Store& s = store();
  double total = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto latest = store::read_last_user_message_time(s.fixture.app().store);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!latest.ok() || !latest->has_value()) std::abort();
  }
  query_seconds = total / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LastUserMessageQuery)->Unit(benchmark::kMicrosecond)->UseRealTime();

const std::string last_user_message_sql =
    "SELECT CAST(MAX(created_at) AS INTEGER) FROM messages WHERE author_kind = 'you' AND author_bot_id IS NULL;";

// A file of `statement` `times` times, for the shell to read.
std::string repeated_script(const std::string& name, const std::string& statement, int times) {
  const std::string path = (std::filesystem::temp_directory_path() / name).string();
  std::ofstream out(path);
  for (int i = 0; i < times; ++i) out << statement << '\n';
  return path;
}

void BM_Sqlite3ShellWarmQuery(benchmark::State& state) {
  Store& s = store();
  constexpr int kTimes = 1000;
  const std::string database = s.fixture.app().store.path().string();
  const std::string queries = repeated_script("zelto-bench-last-user.sql", last_user_message_sql, kTimes);
  const std::string ones = repeated_script("zelto-bench-select-1.sql", "SELECT 1;", kTimes);
  double total = 0;
  for (auto _ : state) {
    const double with_queries = bench::run_seconds("sqlite3 '" + database + "' < '" + queries + "' > /dev/null");
    const double with_ones = bench::run_seconds("sqlite3 '" + database + "' < '" + ones + "' > /dev/null");
    const double seconds = std::max(with_queries - with_ones, 0.0) / kTimes;
    total += seconds;
    state.SetIterationTime(seconds);
  }
  shell_warm_seconds = total / static_cast<double>(state.iterations());
  std::filesystem::remove(queries);
  std::filesystem::remove(ones);
}
BENCHMARK(BM_Sqlite3ShellWarmQuery)->Unit(benchmark::kMicrosecond)->Iterations(10)->UseManualTime();

void BM_Sqlite3ShellOneRun(benchmark::State& state) {
  Store& s = store();
  const std::string database = s.fixture.app().store.path().string();
  const double start_up = bench::sqlite3_start_up_seconds(database);
  const std::string command = "sqlite3 '" + database + "' \"" + last_user_message_sql + "\" > /dev/null";
  shell_run_seconds = bench::time_shell_runs(state, command, start_up);
}
BENCHMARK(BM_Sqlite3ShellOneRun)->Unit(benchmark::kMicrosecond)->Iterations(30)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto ratio = [](const char* what, double ours, double theirs) {
    if (ours > 0 && theirs > 0) std::printf("%s: %.2fx\n", what, ours / theirs);
  };
  ratio("ticker pass / sqlite3 shell's query, warm (target <= 1.5)", pass_seconds, shell_warm_seconds);
  ratio("ticker pass / sqlite3 shell's query, one run less start-up", pass_seconds, shell_run_seconds);
  ratio("the pass's store query alone / sqlite3 shell's query, warm", query_seconds, shell_warm_seconds);
  return 0;
}
