// The review context of a turn in a 100 000-message chat beside the same
// call on a 1000-message chat (target: at most 1.2 times, since every read
// is indexed and bounded), and beside the sqlite3 shell running the four
// reads' statements on the 100 000-message file, its start-up measured and
// taken off (target: at most 1.5 times the shell). The ratios are printed
// after the runs.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "benchmarks/support/sqlite3_shell_timing.hpp"
#include "runner/src/bots/review/review_context.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"

namespace {

using namespace zelto;

// Two chats that differ only in length are filled through the store, and the same context call is
// timed on each, with a shell script of SQL run against the longer one's database file. The chats
// are built on first use and shared by the benchmarks that need them. Each benchmark leaves its
// seconds per run in a variable at namespace scope, and main divides these once the runs are over,
// so a benchmark that is filtered out leaves zero and its ratio is not printed.
constexpr int steps_after_trigger = 20;

// A chat "c1" of `count` messages: user texts, bot texts and tool cards in
// turn, the last user text `steps_after_trigger` messages from the end.
struct Chat {
  explicit Chat(int count) {
    fixture.add_bot(testing::AppFixture::sample_bot("b1", "Ada"));
    fixture.add_chat(testing::AppFixture::sample_chat("c1", {"b1"}));
    app::App& app = fixture.app();
    // With 1000 messages the trigger is m979, and m980 to m999 are the 20 after it. The count must
    // be at least 21, or the index is negative and no message matches it.
    const int trigger = count - steps_after_trigger - 1;
    for (int n = 0; n < count; ++n) {
      chat::Message message;
      message.id = "m" + std::to_string(n);
      message.chat_id = "c1";
      message.state = chat::CompleteState{};
      message.created_at = 1'600'000'000 + n;
      // The trigger is tested first because its index need not be a multiple of three: 979 % 3 is
      // 1, which would otherwise make it a bot text. Past the trigger, multiples of three such as
      // 981 fall through to tool cards, so no later user text can take its place.
      if (n == trigger || (n < trigger && n % 3 == 0)) {
        message.author = chat::YouAuthor{};
        message.body = chat::TextBody{"please look at the build log number " + std::to_string(n), {}, {}};
      } else if (n % 3 == 1) {
        message.author = chat::BotAuthor{"b1"};
        message.body = chat::TextBody{"The build is green again after change " + std::to_string(n), {}, {}};
      } else {
        chat::ToolBody tool;
        tool.name = "read";
        tool.summary = "Read build/log-" + std::to_string(n) + ".txt";
        tool.arguments = json::Object{{"path", json::Value("build/log.txt")}};
        message.author = chat::BotAuthor{"b1"};
        message.body = std::move(tool);
      }
      if (!store::upsert_message_row(app.store, message).ok()) std::abort();
    }
    anchor = "m" + std::to_string(count - 1);
    trigger_id = "m" + std::to_string(trigger);
  }

  testing::AppFixture fixture;
  std::string anchor;
  std::string trigger_id;
};

Chat& small_chat() {
  // Built on the first call and kept until the process ends, since the library may enter a
  // benchmark function several times while it settles the iteration count.
  static Chat* chat = new Chat(1'000);
  return *chat;
}
Chat& large_chat() {
  static Chat* chat = new Chat(100'000);
  return *chat;
}

// Seconds per run, zero until the benchmark has run. A repeated entry overwrites the value, so the
// last one counts.
double small_seconds = 0;
double large_seconds = 0;
double shell_seconds = 0;

void measure_context(benchmark::State& state, Chat& chat) {
  const review::ReviewTurn turn{std::nullopt, chat.anchor};
  for (auto _ : state) {
    auto context = review::build_review_context(chat.fixture.app(), "c1", turn);
    // A failed or empty result would be timed as a fast one, so it ends the program.
    if (!context || context->text.empty()) std::abort();
    benchmark::DoNotOptimize(context);
  }
}

void BM_ReviewContext1000(benchmark::State& state) {
  // Fetched before the clock starts, so filling the chat is not counted.
  Chat& chat = small_chat();
  const auto start = std::chrono::steady_clock::now();
  measure_context(state, chat);
  small_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReviewContext1000)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_ReviewContext100000(benchmark::State& state) {
  Chat& chat = large_chat();
  const auto start = std::chrono::steady_clock::now();
  measure_context(state, chat);
  large_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                  static_cast<double>(state.iterations());
}
BENCHMARK(BM_ReviewContext100000)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The statements of the four reads, with the ids written in.
std::string four_reads(const Chat& chat) {
  const std::string anchor_position =
      "(SELECT position FROM messages WHERE chat_id = 'c1' AND id = '" + chat.anchor + "')";
  const std::string trigger_position =
      "(SELECT position FROM messages WHERE chat_id = 'c1' AND id = '" + chat.trigger_id + "')";
  // When positions follow the ids, the first statement passes over the 20 bot messages to reach
  // the trigger, the count gives 20, the LIMIT 30 read returns those 20, and the last statement
  // finds the trigger again because its bound is inclusive.
  return "SELECT message_json FROM messages WHERE chat_id = 'c1' AND position <= " + anchor_position +
         " AND ((author_kind = 'you' AND body_kind = 'text') OR body_kind = 'handoff' OR (author_kind = 'system' AND "
         "body_kind = 'notice')) ORDER BY position DESC LIMIT 1;\n"
         "SELECT message_json FROM messages WHERE chat_id = 'c1' AND position < " + trigger_position +
         " ORDER BY position DESC LIMIT 31;\n"
         "SELECT COUNT(*) FROM messages WHERE chat_id = 'c1' AND position > " + trigger_position + ";\n"
         "SELECT message_json FROM messages WHERE chat_id = 'c1' AND position > " + trigger_position +
         " ORDER BY position DESC LIMIT 30;\n"
         "SELECT message_json FROM messages WHERE chat_id = 'c1' AND author_kind = 'you' AND body_kind = 'text' AND "
         "text_nonempty = 1 AND position >= " + trigger_position + " ORDER BY position DESC LIMIT 1;\n";
}

void BM_Sqlite3ShellFourReads100000(benchmark::State& state) {
  Chat& chat = large_chat();
  const std::string database = chat.fixture.app().store.path().string();
  const std::string script = (chat.fixture.home() / "reads.sql").string();
  if (FILE* out = std::fopen(script.c_str(), "w")) {
    std::fputs(four_reads(chat).c_str(), out);
    // Closing flushes the script, which must be complete on disk before the shell reads it.
    std::fclose(out);
  } else {
    std::abort();
  }
  const double start_up = bench::sqlite3_start_up_seconds(database);
  const std::string command = "sqlite3 '" + database + "' < '" + script + "' > /dev/null";
  shell_seconds = bench::time_shell_runs(state, command, start_up);
}
BENCHMARK(BM_Sqlite3ShellFourReads100000)->Unit(benchmark::kMicrosecond)->UseManualTime();

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // Initialize takes out the flags it knows; anything left over stops the program before a
  // benchmark runs.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (small_seconds > 0 && large_seconds > 0) {
    std::printf("100000-message chat / 1000-message chat: %.2fx (target <= 1.2)\n", large_seconds / small_seconds);
  }
  if (shell_seconds > 0 && large_seconds > 0) {
    std::printf("context / sqlite3 shell's four reads: %.2fx (target <= 1.5)\n", large_seconds / shell_seconds);
  }
  // A ratio above its target is only printed and does not change the exit code.
  return 0;
}
