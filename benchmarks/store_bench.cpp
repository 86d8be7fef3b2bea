// The roster save as the Runner makes it after every change, beside a plain
// rewrite of the same rows through the same connection:
//   build/benchmarks/store_bench
//
// The roster: 100 bots, 500 chats, 200 routines, 20 Devices and 2000
// applied blob ids, in a store in a temporary folder. A save compares the
// stored rows and writes only what differs, so a save after one chat's
// change should cost little more than reading the rows back; the rewrite
// deletes and inserts every row in one transaction, as a store without the
// comparison would.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runner/src/state/store/roster_tables.hpp"

namespace {

using namespace zelto;

// Starting at 1000 keeps the numbers four digits wide for n up to 8999, so ids with one prefix
// sort as text in the order of n: 0 gives bot-1000 and 99 gives bot-1099.
std::string numbered(std::string_view prefix, std::size_t n) { return std::string(prefix) + std::to_string(1000 + n); }

// Gives the same state on each call. The ids that link rows point at rows made here: the bots name
// device-1000, the first Device, and the chats and routines take n % 100, so chat-1250 belongs to
// bot-1050.
store::RosterState large_state() {
  store::RosterState state;
  for (std::size_t n = 0; n < 20; ++n) {
    roster::Device device;
    device.id = numbered("device-", n);
    device.name = numbered("Laptop ", n);
    device.os = "linux";
    device.updated_at = 1700000000;
    state.devices.push_back(device);
    state.device_seen[device.id] = 1700000000 + static_cast<std::int64_t>(n);
  }
  for (std::size_t n = 0; n < 100; ++n) {
    roster::Bot bot;
    bot.id = numbered("bot-", n);
    bot.name = numbered("Helper ", n);
    // The quotes and the line break need escaping in JSON, so this text is not just plain
    // characters.
    bot.description = "Reads the \"inbox\" every morning and drafts answers.\nKeeps them short.";
    bot.runner_id = "device-1000";
    bot.provider = "anthropic";
    bot.created_at = 1700000000.25;
    state.bots.push_back(bot);
  }
  for (std::size_t n = 0; n < 500; ++n) {
    chat::Chat chat;
    chat.meta.id = numbered("chat-", n);
    chat.meta.kind = n % 5 == 0 ? "group" : "dm";
    chat.meta.bot_ids = {numbered("bot-", n % 100)};
    chat.meta.created_at = 1700000000.5 + static_cast<double>(n);
    chat.unread_count = static_cast<std::uint32_t>(n % 7);
    state.chats.push_back(chat);
  }
  for (std::size_t n = 0; n < 200; ++n) {
    roster::Routine routine;
    routine.id = numbered("rt-", n);
    routine.bot_id = numbered("bot-", n % 100);
    routine.name = "Morning digest";
    routine.prompt = "Summarise what came in overnight.";
    routine.schedule = "0 8 * * *";
    routine.is_enabled = true;
    state.routines.push_back(routine);
  }
  for (std::size_t n = 0; n < store::max_applied_blobs; ++n) state.applied_blobs.push_back(numbered("blob-", n));
  return state;
}

// A database in a folder of its own, already filled with large_state(). Members are made in the
// order they are declared: folder has to come before store, which opens a file in it, and state is
// full before the constructor's body saves it.
struct Fixture {
  std::filesystem::path folder;
  store::LocalStore store;
  store::RosterState state = large_state();

  static std::filesystem::path make_folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zelto-bench-XXXXXX").string();
    // mkdtemp writes the final name over the six X's, so pattern has to be a string that can be
    // changed, and it holds the real path when returned.
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return pattern;
  }
  Fixture() : folder(make_folder()), store(std::move(store::open_local_store(folder / "zelto.sqlite3").value())) {
    // This first save happens before any timing, so the timed saves find the rows already stored.
    if (!store::save_roster_tables(store, state).ok()) std::abort();
  }
  ~Fixture() {
    std::error_code ignored;
    // With an error_code a failed removal is passed over instead of thrown; an exception leaving a
    // destructor would end the program.
    std::filesystem::remove_all(folder, ignored);
  }
};

void save_unchanged(benchmark::State& bench) {
  Fixture fixture;
  for (auto _ : bench) {
    if (!store::save_roster_tables(fixture.store, fixture.state).ok()) bench.SkipWithError("save failed");
  }
}
BENCHMARK(save_unchanged)->Unit(benchmark::kMicrosecond);

void save_one_chat_changed(benchmark::State& bench) {
  Fixture fixture;
  std::uint32_t unread = 0;
  for (auto _ : bench) {
    // The counter goes up on each pass, so the chat differs from its stored row each time; a fixed
    // number would make the second save an unchanged one.
    fixture.state.chats[250].unread_count = ++unread;
    if (!store::save_roster_tables(fixture.store, fixture.state).ok()) bench.SkipWithError("save failed");
  }
}
BENCHMARK(save_one_chat_changed)->Unit(benchmark::kMicrosecond);

// The peer: every row deleted and written again.
void rewrite_every_row(benchmark::State& bench) {
  Fixture fixture;
  // The rows are made once, before the loop, so the figure leaves that work out. The array behind
  // this initializer_list lives as long as tables does.
  const auto tables = {std::pair{store::Table::devices, store::device_rows(fixture.state.devices)},
                       std::pair{store::Table::bots, store::bot_rows(fixture.state.bots)},
                       std::pair{store::Table::chats, store::chat_rows(fixture.state.chats)},
                       std::pair{store::Table::routines, store::routine_rows(fixture.state.routines)}};
  for (auto _ : bench) {
    const Status written = fixture.store.write_transaction([&](sqlite::Connection& c) -> Status {
      ZELTO_TRY_STATUS(store::write_metadata_row(c, fixture.state));
      for (const auto& [table, rows] : tables) {
        // SQLite binds values but not table names, so the name is joined into the statement's
        // text.
        const std::string name(store::table_name(table));
        ZELTO_TRY_STATUS(c.execute("DELETE FROM " + name));
        for (std::size_t i = 0; i < rows.size(); ++i) {
          // Prepared for each row: at one row per item, 20 + 100 + 500 + 200 = 820 times for the
          // four tables.
          auto insert = ZELTO_TRY(c.prepare("INSERT INTO " + name + " (id, position, json) VALUES (?1, ?2, ?3)"));
          ZELTO_TRY_STATUS(insert.bind_all(rows[i].id, static_cast<std::int64_t>(i), *rows[i].json).run());
        }
      }
      ZELTO_TRY_STATUS(c.execute("DELETE FROM applied_blobs"));
      for (std::size_t i = 0; i < fixture.state.applied_blobs.size(); ++i) {
        auto insert = ZELTO_TRY(c.prepare("INSERT INTO applied_blobs (id, position) VALUES (?1, ?2)"));
        // Positions count from 1 here, but from 0 in the tables above.
        ZELTO_TRY_STATUS(insert.bind_all(fixture.state.applied_blobs[i], static_cast<std::int64_t>(i + 1)).run());
      }
      return ok_status();
    });
    if (!written.ok()) bench.SkipWithError(written.error().message().c_str());
  }
}
BENCHMARK(rewrite_every_row)->Unit(benchmark::kMicrosecond);

void load(benchmark::State& bench) {
  Fixture fixture;
  for (auto _ : bench) {
    auto loaded = store::load_local_store(fixture.store);
    if (!loaded.ok()) bench.SkipWithError("load failed");
    benchmark::DoNotOptimize(loaded);
  }
}
BENCHMARK(load)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
