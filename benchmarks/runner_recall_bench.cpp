// The recall tool over 100 000 messages in 20 chats of the bot, a two-word
// query and no time window, beside the sqlite3 shell running the matching
// LIKE query over the same database (its start-up measured and taken off)
// and ripgrep over the same texts dumped to a file. Target: recall at most
// 1.5 times the shell's time.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "benchmarks/support/sqlite3_shell_timing.hpp"
#include "runner/src/bots/runner_tools/memory_tools.hpp"
#include "runner/src/state/roster/roster_helpers.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace {

using namespace zelto;

constexpr int chat_count = 20;
constexpr int message_count = 100'000;
// The index below is n % 8, so this list must keep at least eight entries. None contains a query
// word, so matches come only from the endings added in corpus().
const char* fillers[] = {"the build is green again", "lunch at noon", "moved the meeting to Friday",
                         "reviewed the plan with Sam", "deploy went out", "wrote the release notes",
                         "called the bank about the card", "a long note about the garden and the shed"};

struct Corpus {
  testing::AppFixture fixture;
  runner_tools::RunnerToolContext context;
  std::filesystem::path dump;
  std::string chat_list;  // 'c0','c1',…
};

// Built on the first call and shared by the three benchmarks. It is never deleted, so the fixture
// and its files stay usable until the process ends.
Corpus& corpus() {
  static Corpus* made = [] {
    auto* c = new Corpus;
    roster::Bot ada = testing::AppFixture::sample_bot("bot-ada", "Ada");
    c->fixture.add_bot(ada);
    for (int i = 0; i < chat_count; ++i) {
      const std::string id = "c" + std::to_string(i);
      c->fixture.add_chat(testing::AppFixture::sample_chat(id, {"bot-ada", "bot-x"}));
      // Puts the comma before every id but the first, giving 'c0','c1' and so on; a trailing comma
      // would be a syntax error inside the SQL IN list.
      c->chat_list += (i ? ",'" : "'") + id + "'";
    }
    c->dump = c->fixture.home() / "texts.txt";
    // The stream closes when this lambda returns, which flushes the last texts before ripgrep can
    // read the file.
    std::ofstream dump(c->dump);
    app::App& app = c->fixture.app();
    for (int n = 0; n < message_count; ++n) {
      std::string text = std::string(fillers[n % 8]) + " " + std::to_string(n);
      // 1031 texts get the invoice ending and 764 the budget one. 97 and 131 are both prime, so
      // the two meet only at multiples of 12707, 8 times, leaving 1787 texts with at least one
      // word.
      if (n % 97 == 0) text += " and the invoice";
      // Upper case on purpose: the query is in lower case, so these texts match only when case is
      // ignored, as LIKE does for ASCII and rg does with -i.
      if (n % 131 == 0) text += " over BUDGET";
      // chat_count is even, so the parity of n settles author and chat together: even chats hold
      // only Ada's messages, odd ones only the user's.
      chat::Author author = n % 2 ? chat::Author(chat::YouAuthor{}) : chat::Author(chat::BotAuthor{"bot-ada"});
      chat::Message message = roster::new_message("c" + std::to_string(n % chat_count), std::move(author),
                                               chat::TextBody{text, {}, {}}, app.clock);
      // Replaces the time from the clock, so messages lie one second apart in the order of n.
      message.created_at = 1'600'000'000 + n;
      if (!store::upsert_message_row(app.store, message).ok()) std::abort();
      dump << text << "\n";
    }
    c->context.app = c->fixture.shared_app();
    c->context.chat_id = "c0";
    c->context.caller = ada;
    c->context.memory_home = c->fixture.home() / "workspaces" / "bot-ada";
    return c;
  }();
  return *made;
}

const json::Value query = json::Object{{"query", "invoice budget"}};

void BM_RecallTool(benchmark::State& state) {
  Corpus& c = corpus();
  for (auto _ : state) {
    auto out = runner_tools::recall(query, c.context);
    // Aborting on an error keeps a failed call from being counted as a fast one.
    if (!out.ok()) std::abort();
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_RecallTool)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shell's time for the query, less its start-up (the best of three
// runs of SELECT 1).
void BM_Sqlite3ShellLike(benchmark::State& state) {
  Corpus& c = corpus();
  const std::string database = c.fixture.app().store.path().string();
  const double start_up_seconds = bench::sqlite3_start_up_seconds(database);
  // The SQL stands in double quotes so that its own single quotes reach sqlite3 unchanged; it must
  // not contain a double quote, a dollar sign or a backtick.
  const std::string command = "sqlite3 '" + database +
                              "' \"SELECT message_json FROM messages WHERE chat_id IN (" + c.chat_list +
                              ") AND body_kind = 'text' AND is_complete = 1 AND author_kind <> 'system' AND "
                              "(message_json LIKE '%invoice%' OR message_json LIKE '%budget%') ORDER BY chat_id, "
                              "position\" > /dev/null";
  bench::time_shell_runs(state, command, start_up_seconds);
}
BENCHMARK(BM_Sqlite3ShellLike)->Unit(benchmark::kMillisecond)->UseManualTime();

// Either pattern selects a line, as with the OR in the SQL above. The run's time is reported as
// measured, with no start-up taken off.
void BM_RipgrepDump(benchmark::State& state) {
  Corpus& c = corpus();
  const std::string command = "rg -i -F -e invoice -e budget '" + c.dump.string() + "' > /dev/null";
  for (auto _ : state) state.SetIterationTime(bench::run_seconds(command));
}
BENCHMARK(BM_RipgrepDump)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
