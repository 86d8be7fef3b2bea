// Record readers and writers beside the plain parser and value writer on
// the same message-like text, so the cost of the field tables shows:
//   build/benchmarks/record_bench
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"

namespace bench {

struct Attachment {
  std::string id, name, mime;
  std::uint64_t size = 0;
  std::optional<std::uint32_t> width, height;
};
struct You {};
struct BotAuthor {
  std::string bot_id;
};
using Author = std::variant<You, BotAuthor>;
struct Message {
  std::string id, chat_id;
  double created_at = 0;
  Author author;
  std::string text;
  std::vector<Attachment> attachments;
  std::optional<std::string> reply_to;
  std::uint64_t seq = 0;
  bool pinned = false;
};

}  // namespace bench

namespace zelto::json {

template <>
inline constexpr auto fields<bench::Attachment> = record("Attachment",
    field("id", &bench::Attachment::id),
    field("name", &bench::Attachment::name),
    field("mime", &bench::Attachment::mime),
    field("size", &bench::Attachment::size),
    field("width", &bench::Attachment::width),
    field("height", &bench::Attachment::height));
template <>
inline constexpr auto fields<bench::BotAuthor> = record("BotAuthor", field("bot_id", &bench::BotAuthor::bot_id));
template <>
inline constexpr auto fields<bench::Author> =
    tagged<bench::Author>("Author", "kind", alternative("you", "You"), alternative("bot", "Bot"));
template <>
inline constexpr auto fields<bench::Message> = record("Message",
    field("id", &bench::Message::id),
    field("chat_id", &bench::Message::chat_id),
    field("created_at", &bench::Message::created_at),
    field("author", &bench::Message::author),
    field("text", &bench::Message::text),
    field("attachments", &bench::Message::attachments, defaulted, omit_when_empty),
    field("reply_to", &bench::Message::reply_to),
    field("seq", &bench::Message::seq),
    field("pinned", &bench::Message::pinned, defaulted, omit_when_false));

}  // namespace zelto::json

namespace {

using namespace zelto;

bench::Message sample_message() {
  bench::Message m;
  m.id = "msg-0001-5f3c";
  m.chat_id = "chat-42";
  m.created_at = 1765432100.25;
  m.author = bench::BotAuthor{"bot-7"};
  for (int i = 0; i < 40; ++i) m.text += "Line with \"quotes\", a tab\t and non-ASCII: h\u00e9llo \u2014 w\u00f6rld.\n";
  m.attachments = {{"att-1", "photo.png", "image/png", 123456, 640, 480},
                   {"att-2", "notes.txt", "text/plain", 2048, std::nullopt, std::nullopt}};
  m.reply_to = "msg-0000";
  m.seq = 981;
  return m;
}

const std::string& message_text() {
  static const std::string text = json::to_json(sample_message());
  return text;
}

void BM_ParseValue(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(message_text()));
  state.SetBytesProcessed(state.iterations() * message_text().size());
}
BENCHMARK(BM_ParseValue);

void BM_ReadRecordFromText(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(json::from_json<bench::Message>(message_text()));
  state.SetBytesProcessed(state.iterations() * message_text().size());
}
BENCHMARK(BM_ReadRecordFromText);

void BM_ReadRecordFromValue(benchmark::State& state) {
  const json::Value value = json::parse(message_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::from_value<bench::Message>(value));
  state.SetBytesProcessed(state.iterations() * message_text().size());
}
BENCHMARK(BM_ReadRecordFromValue);

void BM_WriteValueCompact(benchmark::State& state) {
  const json::Value value = json::parse(message_text()).value();
  for (auto _ : state) benchmark::DoNotOptimize(json::write_compact(value));
  state.SetBytesProcessed(state.iterations() * message_text().size());
}
BENCHMARK(BM_WriteValueCompact);

void BM_WriteRecordCompact(benchmark::State& state) {
  const bench::Message message = sample_message();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_json(message));
  state.SetBytesProcessed(state.iterations() * message_text().size());
}
BENCHMARK(BM_WriteRecordCompact);

void BM_RecordToValue(benchmark::State& state) {
  const bench::Message message = sample_message();
  for (auto _ : state) benchmark::DoNotOptimize(json::to_value(message));
  state.SetBytesProcessed(state.iterations() * message_text().size());
}
BENCHMARK(BM_RecordToValue);

}  // namespace

BENCHMARK_MAIN();
