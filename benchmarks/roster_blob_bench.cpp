// The synced roster and the machine blob as a Runner writes and reads them,
// beside the JSON core's plain parse plus compact write of the same bytes:
//   build/benchmarks/roster_blob_bench
//
// A roster blob is written after every roster change and read on every
// other Device; a machine blob is written whenever a turn starts, changes
// activity or ends, and sorts a copy of its turns each time. The cases: a
// large identity (100 bots, 500 chats, 200 routines, 50 rules) and a Runner
// with 40 running turns given in reverse job order.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"

namespace {

using namespace zelto;
using namespace zelto::roster;

// Adding 1000 keeps every number at four digits while n stays below 9000, so ids of one prefix
// have equal length and sort as text in the same order as by number: n = 7 gives "bot-1007", n =
// 12 gives "bot-1012".
std::string numbered(std::string_view prefix, std::size_t n) { return std::string(prefix) + std::to_string(1000 + n); }

// Built on the first call and kept in a function-local static, so the returned reference stays
// valid for the whole run. The benchmarks call it before their timing loop, which keeps the
// building out of the figures.
const RosterBlob& large_roster() {
  static const RosterBlob blob = [] {
    RosterBlob out;
    for (std::size_t n = 0; n < 100; ++n) {
      Bot bot;
      bot.id = numbered("bot-", n);
      bot.name = numbered("Helper ", n);
      // The quotes and the newline must be escaped in JSON, so each bot's text makes the writer
      // escape and the reader undo it.
      bot.description = "Reads the \"inbox\" every morning and drafts answers.\nKeeps them short.";
      bot.symbol_name = "sparkles";
      bot.accent = "indigo";
      // Sets the avatar on 25 of the 100 bots, so the blob has records both with and without it.
      if (n % 4 == 0) bot.avatar = chat::Attachment{numbered("att-", n), "face.png", "image/png", 48213, 256, 256};
      bot.runner_id = "Vb3mK0c1o2tQp9xYzA8rL5nW4eD7uF6hJ2gS1iC0kTq";
      bot.provider = "anthropic";
      bot.model = "claude-sonnet-4-5";
      bot.thinking = "medium";
      bot.created_at = 1765432100.25 + static_cast<double>(n);
      out.bots.push_back(std::move(bot));
    }
    for (std::size_t n = 0; n < 500; ++n) {
      chat::ChatMeta meta;
      meta.id = numbered("chat-", n);
      meta.kind = n % 3 == 0 ? "group" : "dm";
      // Only groups get a title: n = 0, 3, 6 and so on, 167 of the 500 chats.
      if (meta.kind == "group") meta.title = numbered("Planning ", n);
      // The modulo keeps both ids within the 100 bots made above; chat 99 wraps round to bot-1099
      // and bot-1000.
      meta.bot_ids = {numbered("bot-", n % 100), numbered("bot-", (n + 1) % 100)};
      meta.is_pinned = n % 7 == 0;
      meta.created_at = 1765432200.5 + static_cast<double>(n);
      out.chats.push_back(std::move(meta));
    }
    for (std::size_t n = 0; n < 200; ++n) {
      Routine routine;
      routine.id = numbered("rt-", n);
      routine.bot_id = numbered("bot-", n % 100);
      routine.name = numbered("Morning digest ", n);
      routine.prompt = "Summarise what changed in the repository since yesterday.";
      routine.schedule = "0 8 * * 1-5";
      routine.is_enabled = n % 2 == 0;
      routine.enabled_at = 1765432300.0;
      // Uses the same condition as the outcome below, so a routine has either both last-run values
      // or neither; 67 of the 200 have them.
      if (n % 3 == 0) routine.last_run_at = 1765518700.125;
      if (n % 3 == 0) routine.last_outcome = "sent";
      routine.created_at = 1765432300.0;
      out.routines.push_back(std::move(routine));
    }
    for (std::size_t n = 0; n < 50; ++n) {
      // Even rules ask and odd ones allow. Every fifth also carries the optional string, 10 of the
      // 50, and the others hold nullopt.
      out.auto_review.rules.push_back(
          {numbered("rule-", n), "Reading files in the project", n % 2 ? "allow" : "ask",
           n % 5 == 0 ? std::optional<std::string>("github/create_issue") : std::nullopt});
    }
    out.updated_at = 1765519000.75;
    return out;
  }();
  return blob;
}

const MachineBlob& busy_machine() {
  static const MachineBlob blob = [] {
    MachineBlob out;
    out.device = {"Vb3mK0c1o2tQp9xYzA8rL5nW4eD7uF6hJ2gS1iC0kTq", "Studio", "x86_64", "linux", "6.1",
                  "Qw8eR7tY6uI5oP4aS3dF2gH1jK0lZ9xC8vB7nM6qW5e", {}, 1765519000};
    for (std::size_t n = 0; n < 5; ++n) {
      out.device.plugins.push_back({numbered("plugin-", n), "GitHub", "Issues and pull requests", "1.4.2", "github",
                                    "ready", "Ready", std::nullopt});
    }
    // The test compares before it decrements, so the body sees 39 down to 0 and the loop ends
    // without using a wrapped value. With an unsigned n, a condition of n >= 0 would never turn
    // false. The turns therefore go in from job-1039 to job-1000, which leaves the writer's sort
    // real work.
    for (std::size_t n = 40; n-- > 0;) {
      LiveTurn turn{numbered("job-", n), numbered("chat-", n), numbered("bot-", n), std::nullopt, std::nullopt};
      // Odd n only, so 20 of the 40 turns carry a retry activity.
      if (n % 2) turn.activity = RetryActivity{2, 5, 4000, "The provider is overloaded"};
      out.turns.push_back(std::move(turn));
    }
    return out;
  }();
  return blob;
}

// The writer, reader and record maker are template arguments, so one body serves both blobs. The
// text to read is written once before the loop; each iteration writes the record afresh but reads
// that fixed text. DoNotOptimize keeps the compiler from dropping results nobody uses.
template <class T, std::string (*Write)(const T&), Result<T> (*Read)(std::string_view), const T& (*Make)()>
void BM_WriteThenRead(benchmark::State& state) {
  const T& record = Make();
  const std::string text = Write(record);
  for (auto _ : state) {
    std::string out = Write(record);
    benchmark::DoNotOptimize(out);
    auto back = Read(text);
    benchmark::DoNotOptimize(back);
  }
  // Counts the text once per iteration, although an iteration both writes and reads it.
  // BM_PlainJson counts the same way, so the two byte rates compare directly.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Takes its input from the same typed writer as BM_WriteThenRead, so both handle identical bytes,
// and only the conversion to and from the record types differs.
template <class T, std::string (*Write)(const T&), const T& (*Make)()>
void BM_PlainJson(benchmark::State& state) {
  const std::string text = Write(Make());
  for (auto _ : state) {
    auto value = json::parse(text);
    std::string out = json::write_compact(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Name replaces the long template name in the report; a blob's baseline has the same name with
// PlainJson added.
BENCHMARK(BM_WriteThenRead<RosterBlob, &roster_blob_json, &read_roster_blob_json, &large_roster>)
    ->Name("BM_LargeRosterBlob")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainJson<RosterBlob, &roster_blob_json, &large_roster>)
    ->Name("BM_LargeRosterBlobPlainJson")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteThenRead<MachineBlob, &machine_blob_json, &read_machine_blob_json, &busy_machine>)
    ->Name("BM_BusyMachineBlob")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainJson<MachineBlob, &machine_blob_json, &busy_machine>)
    ->Name("BM_BusyMachineBlobPlainJson")
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
