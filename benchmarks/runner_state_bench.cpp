// The Runner state's two hot paths beside the sqlite3 shell doing the same
// writes on a copy of the same database file:
//   build/benchmarks/runner_state_bench
//
// enqueue: 2000 enqueue_outbox_entry calls (one per streamed chat op) with
//   a roster of 300 chats, 5 Devices and 2000 applied ids on a file-backed
//   WAL store; the shell runs 2000 transactions that insert the outbox row,
//   rewrite the metadata row and record the applied id.
// roster change: the roster change pattern with 500 chats of which one
//   changed (save, the sealed roster into the outbox with the test sealer,
//   the event built); the shell runs one transaction that updates that
//   chat's row and inserts the outbox row.
// Each reports wall time per run; the ratio is ours / the shell's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/tests/support/temp_folder.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/sqlite3_shell.hpp"
#include "runner/tests/support/store_fixture.hpp"

namespace {

using namespace zelto;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

void fill_roster(app::App& app, std::size_t chats) {
  app.roster.state.with_lock([&](roster::RosterState& s) {
    for (std::size_t n = 0; n < 5; ++n) {
      s.devices.push_back(testing::AppFixture::sample_device("device-" + std::to_string(n), "Laptop"));
    }
    for (std::size_t n = 0; n < 20; ++n) s.bots.push_back(testing::AppFixture::sample_bot("bot-" + std::to_string(n)));
    for (std::size_t n = 0; n < chats; ++n) {
      s.chats.push_back(testing::AppFixture::sample_chat("chat-" + std::to_string(n), {"bot-" + std::to_string(n % 20)}));
    }
    for (std::size_t n = 0; n < 2000; ++n) s.applied_blobs.push_back("applied-" + std::to_string(n));
  });
  (void)roster::save_state(app);
}

std::vector<std::uint8_t> ciphertext() { return std::vector<std::uint8_t>(600, 0x5a); }

std::string hex_blob() { return "x'" + std::string(1200, '5') + "'"; }

void BM_Enqueue2000_Zelto(benchmark::State& state) {
  std::optional<testing::AppFixture> f;
  for (auto _ : state) {
    state.PauseTiming();
    f.reset();
    f.emplace();
    fill_roster(f->app(), 300);
    f->unsubscribe();
    state.ResumeTiming();
    for (int n = 0; n < 2000; ++n) {
      store::OutboxEntry entry{"blob-" + std::to_string(n), "chat", std::nullopt, ciphertext(), std::nullopt, false,
                               std::string("group")};
      if (!relay_link::enqueue_outbox_entry(f->app(), entry).ok()) std::abort();
    }
  }
}

void BM_Enqueue2000_Sqlite3Shell(benchmark::State& state) {
  testing::AppFixture f;
  fill_roster(f.app(), 300);
  const fs::path database = f.app().store.path();
  std::string script;
  for (int n = 0; n < 2000; ++n) {
    const std::string id = "'blob-" + std::to_string(n) + "'";
    script += "BEGIN IMMEDIATE;\n";
    script += "UPDATE metadata SET last_seq = last_seq, machine_blob_hash = NULL, credentials_uploaded = 0 WHERE id = 1;\n";
    script += "INSERT OR REPLACE INTO applied_blobs (id, position) VALUES (" + id + ", " + std::to_string(3000 + n) + ");\n";
    script += "DELETE FROM applied_blobs WHERE position < " + std::to_string(1000 + n) + ";\n";
    script += "INSERT INTO outbox (id, kind, ciphertext, group_name) VALUES (" + id + ", 'chat', " + hex_blob() +
              ", 'group');\n";
    script += "COMMIT;\n";
  }
  for (auto _ : state) state.SetIterationTime(testing::sqlite3_shell_seconds(database, script));
}

void BM_RosterChange500_Zelto(benchmark::State& state) {
  testing::AppFixture f;
  f.give_machine_record();
  fill_roster(f.app(), 500);
  f.unsubscribe();
  int round = 0;
  for (auto _ : state) {
    roster::RosterEdit edit(f.app());
    f.app().roster.state.with_lock([&](roster::RosterState& s) { s.chats[250].meta.title = "Title " + std::to_string(++round); });
    (void)edit.commit();
  }
}

void BM_RosterChange500_Sqlite3Shell(benchmark::State& state) {
  testing::AppFixture f;
  fill_roster(f.app(), 500);
  const fs::path database = f.app().store.path();
  const std::string row = testing::query_text(f.app().store, "SELECT json FROM chats WHERE id = 'chat-250'");
  const std::string script =
      "BEGIN IMMEDIATE;\nUPDATE chats SET json = replace(" + row +
      ", '\"title\":null', '\"title\":\"Title 1\"') WHERE id = 'chat-250';\n"
      "INSERT INTO outbox (id, kind, ciphertext, slot_name) VALUES ('roster-1', 'roster', " +
      hex_blob() + ", 'roster');\nCOMMIT;\n";
  // The shell's start-up is part of its time; one change per run is what
  // the Runner does per roster edit.
  for (auto _ : state) state.SetIterationTime(testing::sqlite3_shell_seconds(database, script));
}

}  // namespace

BENCHMARK(BM_Enqueue2000_Zelto)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Enqueue2000_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);
BENCHMARK(BM_RosterChange500_Zelto)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RosterChange500_Sqlite3Shell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

BENCHMARK_MAIN();
