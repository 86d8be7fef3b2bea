// A bot's transcript context over a 20 000-message chat (texts, tool cards,
// hand-offs), the whole chat and the 400-message turn window, beside the
// sqlite3 shell selecting the same rows' JSON from the same database file
// (the shell's start-up, timed with a trivial query, is taken off its time).
// Target: our side at most 3x the shell's.
//
//   transcript_context_bench [--benchmark_...]
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "runner/src/bots/turn/transcript_context.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/records/chat/tool_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/fake_attachment_files.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace {

using namespace zelto;

// Twenty thousand messages is 2000 full turns of the ten-way pattern built below, so the kinds
// come out in exact shares.
constexpr int kMessages = 20000;

// The fixture, its stored messages and copies of the chat and bot records stay together here
// because the benchmarks pass them all to the context builder. The bots go into the roster before
// the chat that lists them.
struct Chat {
  Chat() {
    fixture.add_bot(testing::AppFixture::sample_bot("b1", "Ada"));
    fixture.add_bot(testing::AppFixture::sample_bot("b2", "Bea"));
    chat = testing::AppFixture::sample_chat("c1", {"b1", "b2"});
    fixture.add_chat(chat);
    // The lookup result is dereferenced unchecked, which holds because b1 was added to this same
    // fixture above.
    bot = *roster::find_bot(fixture.app(), "b1");
    for (int i = 0; i < kMessages; ++i) {
      // Padding to five digits keeps the ids in number order when compared as text, from m00000 to
      // m19999; without it m10 would sort before m9.
      const std::string id = fmt::format("m{:05}", i);
      // Messages are one second apart, from 1700000000 to 1700019999, so no two share a time and
      // their order is never a tie.
      const double at = 1'700'000'000 + i;
      chat::Message message;
      // The last digit picks the kind: 6000 user texts, 4000 replies from b1, 2000 from b2, 4000
      // tool cards, 2000 hand-offs and 2000 notices over the whole chat.
      switch (i % 10) {
        case 0:
        case 1:
        case 2:
          message = testing::user_text(id, "c1", fmt::format("Please look at item {} and tell me what changed", i), at);
          break;
        case 3:
        case 4:
          message = testing::bot_text(id, "c1", "b1", fmt::format("Item {} changed twice since yesterday.", i), at);
          break;
        case 5:
          message = testing::bot_text(id, "c1", "b2", "I can help with that.", at);
          break;
        case 6:
        case 7: {
          message = testing::tool_card(id, "c1", "b1", i % 10 == 7, at);
          // A 400-byte result gives each card a body of some weight. std::get throws if tool_card
          // ever returns a message with another body type.
          std::get<chat::ToolBody>(message.body).result = std::string(400, 'o');
          break;
        }
        case 8:
          message = testing::handoff(id, "c1", "b2", "Could you check the numbers?", at);
          break;
        default:
          message = testing::system_notice(id, "c1", "Brief", at, "r1");
          break;
      }
      testing::put_message(fixture.app().store, message);
    }
  }
  testing::AppFixture fixture;
  testing::FakeAttachmentFiles files;
  chat::Chat chat;
  roster::Bot bot;
};

Chat& shared_chat() {
  // Built on the first call and reused by every benchmark, so the 20 000 inserts happen once. The
  // benchmarks timed by the library fetch it before their loop, which keeps the set-up out of
  // their figures.
  static Chat chat;
  return chat;
}

void BM_ContextWholeChat(benchmark::State& state) {
  Chat& c = shared_chat();
  for (auto _ : state) {
    auto messages = turn::build_transcript_context(c.fixture.app(), c.files, c.chat, c.bot, "/w", std::nullopt);
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_ContextWholeChat)->Unit(benchmark::kMillisecond);

void BM_ContextTurnWindow(benchmark::State& state) {
  Chat& c = shared_chat();
  for (auto _ : state) {
    auto messages = turn::build_transcript_context(c.fixture.app(), c.files, c.chat, c.bot, "/w", turn::kTurnWindow);
    benchmark::DoNotOptimize(messages);
  }
}
BENCHMARK(BM_ContextTurnWindow)->Unit(benchmark::kMillisecond);

// The store's read alone, which the context is built on.
void BM_ReadWholeChat(benchmark::State& state) {
  Chat& c = shared_chat();
  for (auto _ : state) {
    auto window = store::read_transcript_window(c.fixture.app().store, "c1", std::nullopt, std::nullopt);
    benchmark::DoNotOptimize(window);
  }
}
BENCHMARK(BM_ReadWholeChat)->Unit(benchmark::kMillisecond);

// The shell's wall time for `sql` on the chat's database, less its start-up.
double shell_seconds(const std::string& sql) {
  Chat& c = shared_chat();
  const std::string database = data_folder::database_path(c.fixture.home()).string();
  // Times one run of the shell from process start to exit, with its output thrown away.
  const auto once = [&](const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    // The path sits in single quotes and the SQL in double quotes, so the SQL may use 'c1' but
    // must hold no double quote, dollar sign or backtick.
    const std::string command = fmt::format("sqlite3 '{}' \"{}\" > /dev/null", database, text);
    // A non-zero exit, such as when sqlite3 is not installed, ends the program, so a failed
    // command is not counted as a fast one.
    if (std::system(command.c_str()) != 0) std::abort();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  // Both start at a billion seconds so that the first run replaces them. The least of three runs
  // is kept, as other load on the machine can only add time.
  double start_up = 1e9, run = 1e9;
  for (int i = 0; i < 3; ++i) start_up = std::min(start_up, once("SELECT 1"));
  for (int i = 0; i < 3; ++i) run = std::min(run, once(sql));
  // With 5 ms for start-up and 45 ms for the query this gives 40 ms; noise that makes the query
  // look faster than the start-up gives 0, not a negative time.
  return std::max(run - start_up, 0.0);
}

void BM_ShellWholeChat(benchmark::State& state) {
  for (auto _ : state) {
    state.SetIterationTime(
        shell_seconds("SELECT message_json FROM messages WHERE chat_id = 'c1' ORDER BY sort_at, position"));
  }
}
BENCHMARK(BM_ShellWholeChat)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ShellTurnWindow(benchmark::State& state) {
  for (auto _ : state) {
    // The inner query takes the newest 400 rows and the outer one puts them back in ascending
    // order. The 400 is written out, so it has to be changed together with turn::kTurnWindow.
    state.SetIterationTime(shell_seconds(
        "SELECT message_json FROM (SELECT message_json, sort_at, position FROM messages WHERE chat_id = 'c1' ORDER BY "
        "sort_at DESC, position DESC LIMIT 400) ORDER BY sort_at, position"));
  }
}
BENCHMARK(BM_ShellTurnWindow)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
