// The sync's two bulk paths against the in-process fake relay on 127.0.0.1,
// each beside a peer in the same run:
// - the outbox drain: 2000 queued entries (300-byte chat ops and five 1 MiB
//   files) sent by upload_outbox, beside `curl --config` sending the same
//   PUTs over one keep-alive connection (target: at most 1.5 times curl),
//   with the TCP connections the relay accepted for the pass;
// - a catch-up of 10,000 chat upserts in relay pages of 50 and of 500,
//   beside the sqlite3 shell inserting the same message rows, one
//   transaction per page, its start-up taken off (target: at most 3 times
//   for pages of 500); the store statements per page show whether the save
//   after each page weighs on small pages.
// The ratios are printed after the runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <fmt/format.h>

#include "base/src/base/base64.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "benchmarks/support/signed_in_peer.hpp"
#include "benchmarks/support/sqlite3_shell_timing.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/devices/relay/relay_sign_in.hpp"
#include "runner/src/devices/sync/incoming_blobs.hpp"
#include "runner/src/devices/sync/outbox_upload.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/relay_link/relay_queue.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/store/outbox.hpp"
#include "runner/tests/support/app_fixture.hpp"
#include "runner/tests/support/blob_factory.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/sample_messages.hpp"

namespace {

using namespace zelto;

constexpr int kEntries = 2000;
// kEntries should be a multiple of this. 2000 / 5 puts a file at every 400th entry, from 0 to
// 1600; with 3 the step would be 666 and entry 1998 would become a fourth file.
constexpr int kFiles = 5;
constexpr int kUpserts = 10'000;

using Peer = bench::SignedInPeer;

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Both the drain and the curl case call this, and it gives the same entries each time, so they
// send the same content.
std::vector<store::OutboxEntry> outbox_entries() {
  std::vector<store::OutboxEntry> entries;
  for (int i = 0; i < kEntries; ++i) {
    store::OutboxEntry entry;
    entry.id = "entry-" + std::to_string(i);
    const bool file = i % (kEntries / kFiles) == 0;
    entry.kind = file ? "file" : "chat";
    // The fill byte is i modulo 256: entry 400, a file, is 1 MiB of the value 144.
    entry.ciphertext.assign(file ? (1 << 20) : 300, static_cast<std::uint8_t>(i));
    entry.group_name = "chat-1";
    if (!file) entry.slot_name = "slot-" + std::to_string(i);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// Set by the two cases below and read by main after the run. Zero means the case did not run, for
// example because a filter left it out.
double drain_seconds = 0;
double curl_seconds = 0;

void BM_OutboxDrain(benchmark::State& state) {
  const std::vector<store::OutboxEntry> entries = outbox_entries();
  for (auto _ : state) {
    Peer peer;
    // One copy serves all the entries, as the roster does not change while they are queued.
    const store::RosterState snapshot = peer.f.app().roster.state.copy();
    for (const auto& entry : entries) {
      if (!store::queue_outbox_blob(peer.f.app().store, entry, snapshot).ok()) std::abort();
    }
    // Counted after the peer has signed in and the entries are queued, so the difference below
    // holds only the connections accepted during the pass.
    const std::size_t connections = peer.relay.connection_count();
    const auto start = std::chrono::steady_clock::now();
    const relay::RelayStatus sent =
        peer.loop.run(sync::upload_outbox(peer.f.shared_app(), peer.relay.url(), peer.token));
    const double seconds = seconds_since(start);
    if (!sent.ok()) std::abort();
    // Only the upload is reported; making the peer and filling the outbox stay outside the time.
    state.SetIterationTime(seconds);
    drain_seconds = seconds;
    state.counters["connections"] = static_cast<double>(peer.relay.connection_count() - connections);
    state.counters["blobs_kept"] = static_cast<double>(peer.relay.blobs().size());
  }
}
// One iteration, because each needs a new peer and a refilled outbox; otherwise the library would
// choose the number of passes itself.
BENCHMARK(BM_OutboxDrain)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_CurlSameRequests(benchmark::State& state) {
  const std::vector<store::OutboxEntry> entries = outbox_entries();
  for (auto _ : state) {
    Peer peer;
    zelto::testing::TempFolder folder;
    std::ofstream config(folder.path() / "curl.config");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const store::OutboxEntry& entry = entries[i];
      const std::filesystem::path body = folder.path() / ("body-" + std::to_string(i));
      std::ofstream out(body, std::ios::binary);
      std::string url = peer.relay.url();
      if (entry.kind == "file") {
        out.write(reinterpret_cast<const char*>(entry.ciphertext.data()),
                  static_cast<std::streamsize>(entry.ciphertext.size()));
        url += "/v1/files/" + entry.id + "?group=" + *entry.group_name;
        config << "header = \"content-type: application/octet-stream\"\n";
      } else {
        // A chat entry goes as a JSON body, while a file above goes as its raw bytes with its id
        // and group in the address.
        out << relay::relay_json_body(roster::blob_out_members(sync::blob_out_of(entry)));
        url += "/v1/blobs";
        config << "header = \"content-type: application/json\"\n";
      }
      // PUT has to be named because data-binary alone would make a POST. The empty Expect header
      // stops curl from asking for a 100-continue before large bodies and waiting for the answer.
      config << "url = \"" << url << "\"\nrequest = PUT\nheader = \"authorization: Bearer " << peer.token
             << "\"\nheader = \"Expect:\"\ndata-binary = \"@" << body.string() << "\"\noutput = /dev/null\n";
      // Each next starts a new request with its own headers and body; without it the options would
      // pile up on one. The last entry has none, as no request follows it.
      if (i + 1 < entries.size()) config << "next\n";
    }
    // Closing writes out what is still buffered; curl would otherwise read a config that is cut
    // short.
    config.close();
    const std::string command = "curl --silent --fail --config '" + (folder.path() / "curl.config").string() + "'";
    const std::size_t connections = peer.relay.connection_count();
    // This is the whole command's wall time, so curl's start-up and its reading of the config
    // count too.
    const double seconds = bench::run_seconds(command);
    state.SetIterationTime(seconds);
    curl_seconds = seconds;
    state.counters["connections"] = static_cast<double>(peer.relay.connection_count() - connections);
  }
}
BENCHMARK(BM_CurlSameRequests)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

// Called by SQLite as a statement starts to run, so BEGIN and COMMIT count as well as inserts. The
// second argument is the pointer given to sqlite3_trace_v2, here the counter. SQLite expects 0
// back.
int count_statement(unsigned, void* counter, void*, void*) {
  ++*static_cast<std::int64_t*>(counter);
  return 0;
}

// Both maps are keyed by page size, which is how main pairs a catch-up with its shell run.
std::map<int, double> catch_up_seconds;
std::map<int, double> shell_seconds;

// 10,000 upserts of one chat from another Device, after one blob already read.
struct CatchUp {
  Peer peer;
  std::vector<chat::Message> messages;
  std::filesystem::path database_before;
  zelto::testing::TempFolder folder;

  // Does all the preparation before the timing: fills the relay, then saves the App's state and
  // copies its database while it does not yet hold the upserts.
  explicit CatchUp(int page) {
    peer.f.add_chat(zelto::testing::AppFixture::sample_chat("c1"));
    peer.relay.put_blob("key", "eA");
    // Marks the blob put just above as read, so the catch-up starts at the first upsert.
    peer.f.app().roster.state.with_lock([](roster::RosterState& s) { s.last_seq = 1; });
    zelto::testing::BlobFactory blobs(zelto::testing::AppFixture::test_account_key(),
                                      peer.machine.box_public_key_text());
    for (int i = 0; i < kUpserts; ++i) {
      messages.push_back(zelto::testing::user_text(fmt::format("m{}", i), "c1",
                                                   fmt::format("a message of some forty characters #{}", i),
                                                   1'700'000'000 + i));
      // Stamped as a Device of this version stamps its changes, so the
      // newer-than checks run as they do in use.
      peer.relay.put_blob_in(blobs.chat(chat::UpsertOp{messages.back(), messages.back().created_at}));
    }
    peer.relay.set_blob_page_size(static_cast<std::size_t>(page));
    // last_seq was changed only in memory; it has to be in the store before the database is
    // copied.
    if (!roster::save_state(peer.f.app()).ok()) std::abort();
    peer.f.app().store.with_connection([](sqlite::Connection& c) {
      // Moves the write-ahead log into the main file and empties it. The copy below takes only the
      // main file and would miss rows still in the log.
      sqlite3_wal_checkpoint_v2(c.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    });
    database_before = folder.path() / "before.sqlite3";
    std::filesystem::copy_file(peer.f.app().store.path(), database_before);
  }
};

// Makes an SQL text literal by doubling each single quote: it's becomes 'it''s'. The message JSON
// goes through here too.
std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out.push_back(c);
    if (c == '\'') out.push_back('\'');
  }
  return out + "'";
}

void BM_CatchUp(benchmark::State& state) {
  const int page = static_cast<int>(state.range(0));
  for (auto _ : state) {
    CatchUp setup(page);
    Peer& peer = setup.peer;
    // The applier is given pointers to requests and held, so both are declared before it and
    // outlive it.
    sync::UnansweredRequests requests;
    sync::HeldMachineBlobs held;
    sync::RelayBlobApplier applier(sync::BlobContext{peer.f.shared_app(), *identity::machine_record(peer.f.app()), &requests,
                                                     &held});
    std::int64_t statements = 0;
    peer.f.app().store.with_connection([&](sqlite::Connection& c) {
      // Set just before the clock starts, so the statements of the setup are not counted. The
      // callback's own small cost falls inside the time.
      sqlite3_trace_v2(c.handle(), SQLITE_TRACE_STMT, count_statement, &statements);
    });
    const auto start = std::chrono::steady_clock::now();
    const relay::RelayStatus done = peer.loop.run(sync::sync_incoming_blobs(
        peer.f.shared_app(), peer.relay.url(), peer.token, *identity::machine_record(peer.f.app()), applier, AsyncMutex()));
    const double seconds = seconds_since(start);
    if (!done.ok()) std::abort();
    // The trace has to be taken off here: statements is local to this pass, and a later statement
    // would write to a counter that is gone.
    peer.f.app().store.with_connection(
        [](sqlite::Connection& c) { sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr); });
    state.SetIterationTime(seconds);
    catch_up_seconds[page] = seconds;
    // 10,000 upserts make 200 pages of 50 or 20 pages of 500.
    const double pages = static_cast<double>(kUpserts) / page;
    state.counters["pages"] = pages;
    state.counters["statements_per_page"] = static_cast<double>(statements) / pages;

    // The peer: the same rows, one transaction per page.
    std::string script;
    for (int i = 0; i < kUpserts; ++i) {
      // With pages of 50, BEGIN comes before row 0 and COMMIT after row 49. kUpserts has to be a
      // multiple of the page size, or the last transaction would never be committed.
      if (i % page == 0) script += "BEGIN IMMEDIATE;\n";
      const chat::Message& m = setup.messages[static_cast<std::size_t>(i)];
      script += "INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, author_bot_id, "
                "body_kind, is_complete, text_nonempty, message_json, changed_at) VALUES (" +
                sql_text(m.id) + ", 'c1', " + std::to_string(i) + ", " + std::to_string(m.created_at) + ", " +
                std::to_string(m.created_at) + ", 'you', NULL, 'text', 1, 1, " + sql_text(chat::message_json(m)) +
                ", " + std::to_string(m.created_at) + ");\n";
      if (i % page == page - 1) script += "COMMIT;\n";
    }
    const std::filesystem::path script_path = setup.folder.path() / "rows.sql";
    // synchronous belongs to the connection and is not kept in the file, so the script sets it.
    // The unnamed stream closes at the end of this statement, so the script is complete before the
    // shell reads it.
    std::ofstream(script_path) << "PRAGMA synchronous = NORMAL;\n" << script;
    const std::string database = setup.database_before.string();
    const double start_up = bench::sqlite3_start_up_seconds(database);
    // The floor of 1e-9 keeps the result above zero when the start-up measures longer than the
    // run, as main divides by it.
    shell_seconds[page] = std::max(
        bench::run_seconds("sqlite3 '" + database + "' < '" + script_path.string() + "' > /dev/null") - start_up, 1e-9);
    state.counters["sqlite3_s"] = shell_seconds[page];
  }
}
BENCHMARK(BM_CatchUp)->Arg(50)->Arg(500)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

// Written out instead of BENCHMARK_MAIN, because the ratios can only be printed once all the
// chosen cases have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both times are needed: a filter that picks only one case leaves the other at 0, and no ratio
  // is printed.
  if (drain_seconds > 0 && curl_seconds > 0) {
    std::printf("outbox drain / curl --config: %.2fx (target <= 1.5)\n", drain_seconds / curl_seconds);
  }
  for (const auto& [page, seconds] : catch_up_seconds) {
    // Checked first because operator[] would add a missing page with 0 seconds and the division
    // would use it.
    if (shell_seconds.contains(page)) {
      std::printf("catch-up in pages of %d / sqlite3 shell: %.2fx%s\n", page, seconds / shell_seconds[page],
                  page == 500 ? " (target <= 3)" : "");
    }
  }
  return 0;
}
