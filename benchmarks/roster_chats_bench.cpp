// The chat operations' two hot paths beside the sqlite3 shell doing the
// same work on a copy of the same database file:
//   build/benchmarks/roster_chats_bench
//
// store: 2000 store_message updates of one growing bot text with
//   publishing on, in a roster of 300 chats (each: the row upsert, the
//   event, the sealed op into the outbox with the test sealer); the shell
//   runs 2000 transactions that upsert the message row and insert the
//   outbox row.
// snapshot: status_snapshot of 300 chats of 60 messages each (the chat
//   views, each the newest page of 60); the shell runs the 300 newest-60
//   queries with `.mode json`.
// Each reports wall time per run; the ratio is ours / the shell's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/roster/chat_messages.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/roster/status_snapshot.hpp"
#include "runner/src/state/records/chat/text_body.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/sample_messages.hpp"
#include "runner/tests/support/sqlite3_shell.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace {

using namespace zelto;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fill_roster(app::App& app, std::size_t chats) {
  app.roster.state.with_lock([&](roster::RosterState& s) {
    for (std::size_t n = 0; n < 20; ++n) s.bots.push_back(testing::AppFixture::sample_bot("bot-" + std::to_string(n)));
    for (std::size_t n = 0; n < chats; ++n) {
      s.chats.push_back(testing::AppFixture::sample_chat("chat-" + std::to_string(n), {"bot-" + std::to_string(n % 20)}));
    }
  });
  (void)roster::save_state(app);
}

std::string growing_text(int n) { return std::string(static_cast<std::size_t>(n) * 4 % 8000 + 1, 'w'); }

void BM_StoreMessage2000_Zelto(benchmark::State& state) {
  std::optional<testing::AppFixture> f;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f.emplace();
    f->give_machine_record();
    fill_roster(f->app(), 300);
    state.ResumeTiming();
    chat::Message message = testing::bot_text("msg-1", "chat-7", "bot-7", "", 1);
    message.state = chat::StreamingState{};
    for (int n = 0; n < 2000; ++n) {
      std::get<chat::TextBody>(message.body).text = growing_text(n);
      (void)roster::store_message(f->app(), message, true);
    }
    f->take_events();
  }
}

void BM_StoreMessage2000_Sqlite3Shell(benchmark::State& state) {
  testing::AppFixture f;
  fill_roster(f.app(), 300);
  std::string script;
  for (int n = 0; n < 2000; ++n) {
    const std::string json = R"({"id":"msg-1","chat_id":"chat-7","author":{"kind":"bot","bot_id":"bot-7"},)"
                             R"("body":{"kind":"text","text":")" + growing_text(n) + R"("},"state":{"kind":"streaming"},"created_at":1})";
    script += "BEGIN IMMEDIATE;\n";
    script += "INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, author_bot_id, body_kind, "
              "is_complete, text_nonempty, message_json) VALUES ('msg-1', 'chat-7', 1, 1, 1, 'bot', 'bot-7', 'text', 0, 1, '" +
              json + "') ON CONFLICT(id) DO UPDATE SET message_json = excluded.message_json;\n";
    script += "INSERT OR REPLACE INTO outbox (id, kind, ciphertext, slot_name, slot_keep_first, group_name) VALUES ('op-" +
              std::to_string(n) + "', 'chat', CAST('sealed:chat:" + json + "' AS BLOB), 'msg-1', 1, 'chat-7');\n";
    script += "COMMIT;\n";
  }
  for (auto _ : state) state.SetIterationTime(testing::sqlite3_shell_seconds(f.app().store.path(), script));
}

void fill_messages(testing::AppFixture& f) {
  fill_roster(f.app(), 300);
  for (int c = 0; c < 300; ++c) {
    const std::string chat = "chat-" + std::to_string(c);
    for (int m = 0; m < 60; ++m) {
      testing::put_message(f.app().store, testing::bot_text(chat + "-m" + std::to_string(m), chat,
                                                            "bot-" + std::to_string(c % 20), "A reply of some length.", m));
    }
  }
}

void BM_StatusSnapshot300x60_Zelto(benchmark::State& state) {
  testing::AppFixture f;
  fill_messages(f);
  for (auto _ : state) benchmark::DoNotOptimize(roster::status_snapshot(f.app()));
}

void BM_StatusSnapshot300x60_Sqlite3Shell(benchmark::State& state) {
  testing::AppFixture f;
  fill_messages(f);
  std::string script = ".mode json\n";
  for (int c = 0; c < 300; ++c) {
    script += "SELECT message_json FROM (SELECT message_json, position FROM messages WHERE chat_id = 'chat-" + std::to_string(c) +
              "' ORDER BY position DESC LIMIT 60) ORDER BY position;\n";
  }
  for (auto _ : state) state.SetIterationTime(testing::sqlite3_shell_seconds(f.app().store.path(), script));
}

}  // namespace

BENCHMARK(BM_StoreMessage2000_Zelto)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreMessage2000_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_StatusSnapshot300x60_Zelto)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StatusSnapshot300x60_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

BENCHMARK_MAIN();
