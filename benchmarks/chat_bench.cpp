// The chats table as the store saves and loads it, beside the JSON core's
// plain parse plus compact write of the same bytes:
//   build/benchmarks/chat_bench
//
// Every roster save writes each chat's row and every start reads them all
// back. A chat's header is read after its own members, from a second walk
// of the same object; these cases show what that costs: 1,000 chats with
// usage and long compaction summaries, and as many bare ones.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/chat/chat.hpp"

namespace {

using namespace zelto;

chat::Chat bare_chat(std::size_t n) {
  chat::Chat c;
  c.meta.id = "chat-" + std::to_string(10000000 + n);
  c.meta.kind = n % 3 == 0 ? "dm" : "group";
  if (c.meta.kind == "group") c.meta.title = "Release planning " + std::to_string(n);
  c.meta.bot_ids = {"bot-research", "bot-writer", "bot-reviewer"};
  c.meta.owner_bot_id = "bot-writer";
  c.meta.is_pinned = n % 5 == 0;
  c.meta.created_at = 1765432100.25 + static_cast<double>(n);
  c.unread_count = static_cast<std::uint32_t>(n % 17);
  return c;
}

chat::Chat busy_chat(std::size_t n) {
  chat::Chat c = bare_chat(n);
  chat::TurnUsage turn{12000, 800, 40000, 2000, 0, 0.0412};
  for (int i = 0; i < 3; ++i) chat::record_turn_usage(c.usage, turn, 200000, "claude-sonnet-4-5", 1765432200.5 + i);
  std::string summary;
  while (summary.size() < 6000) summary += "The user asked for the \"release notes\" of v2.\n\t- done: tests\n";
  for (const char* bot : {"bot-research", "bot-writer"}) {
    chat::replace_compaction(c, bot, chat::Compaction{bot, summary, "msg-" + std::to_string(n), 150000, 1765432300.0});
  }
  return c;
}

std::vector<std::string> rows_of(const std::vector<chat::Chat>& chats) {
  std::vector<std::string> rows;
  rows.reserve(chats.size());
  for (const chat::Chat& c : chats) rows.push_back(chat::chat_json(c));
  return rows;
}

std::int64_t bytes_of(const std::vector<std::string>& rows) {
  std::int64_t bytes = 0;
  for (const std::string& row : rows) bytes += static_cast<std::int64_t>(row.size());
  return bytes;
}

template <chat::Chat (*Make)(std::size_t)>
const std::vector<chat::Chat>& roster() {
  static const std::vector<chat::Chat> chats = [] {
    std::vector<chat::Chat> out;
    for (std::size_t n = 0; n < 1000; ++n) out.push_back(Make(n));
    return out;
  }();
  return chats;
}

// Per iteration: every row written, then every row read back.
template <chat::Chat (*Make)(std::size_t)>
void BM_ChatRows(benchmark::State& state) {
  const auto& chats = roster<Make>();
  const auto rows = rows_of(chats);
  std::string text;
  for (auto _ : state) {
    for (const chat::Chat& c : chats) {
      text.clear();
      chat::write_chat_json(text, c);
      benchmark::DoNotOptimize(text);
    }
    for (const std::string& row : rows) {
      auto back = chat::read_chat_json(row);
      benchmark::DoNotOptimize(back);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes_of(rows));
}

template <chat::Chat (*Make)(std::size_t)>
void BM_ChatRowsPlainJson(benchmark::State& state) {
  const auto rows = rows_of(roster<Make>());
  std::string out;
  for (auto _ : state) {
    for (const std::string& row : rows) {
      auto value = json::parse(row);
      out.clear();
      json::append_compact(out, *value);
      benchmark::DoNotOptimize(out);
    }
  }
  state.SetBytesProcessed(state.iterations() * bytes_of(rows));
}

BENCHMARK(BM_ChatRows<busy_chat>)->Name("BM_BusyChatRows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatRowsPlainJson<busy_chat>)->Name("BM_BusyChatRowsPlainJson")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatRows<bare_chat>)->Name("BM_BareChatRows")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChatRowsPlainJson<bare_chat>)->Name("BM_BareChatRowsPlainJson")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
