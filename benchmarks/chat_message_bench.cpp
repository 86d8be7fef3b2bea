// Chat messages written and read back as the store does at every save,
// beside the JSON core's plain parse plus compact write of the same bytes:
//   build/benchmarks/chat_message_bench
//   benchmarks/chat_message_targets.py build/benchmarks/chat_message_bench
//
// A streaming reply is rewritten whole at every store, so the cost per byte
// must not grow with the message: 1 KB, 10 KB and 200 KB text bodies, and a
// corpus of 10,000 mixed messages (replies, tool cards with long results and
// runs, permission cards).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/chat/message.hpp"

namespace {

using namespace zelto;

// Prose with the characters a reply holds: quotes, line breaks, tabs, a
// little non-ASCII.
std::string reply_text(std::size_t bytes, std::mt19937_64& random) {
  static const char* const pieces[] = {
      "The build passes now. ", "I changed \"config.json\" so the port is read once.\n", "Next:\n\t- run the tests\n",
      "Caf\u00e9 r\u00e9sum\u00e9 \u2014 na\u00efve. ", "`ls -la` shows three files; ", "C:\\Users\\me\\project\\src ",
      "```cpp\nint main() { return 0; }\n```\n", "Done \u2705. "};
  std::string out;
  out.reserve(bytes + 64);
  while (out.size() < bytes) out += pieces[random() % std::size(pieces)];
  out.resize(bytes);
  // Keep the text valid UTF-8 where the cut fell inside a character.
  while (!out.empty() && (static_cast<unsigned char>(out.back()) & 0xC0) == 0x80) out.pop_back();
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
  return out;
}

chat::Message base_message(std::size_t n) {
  chat::Message m;
  m.id = "msg-5b0c8a3e-1f0d-4c36-9a4e-" + std::to_string(100000000000 + n);
  m.chat_id = "chat-6f1e2d3c";
  m.author = chat::BotAuthor{"bot-research"};
  m.state = chat::CompleteState{};
  m.created_at = 1765432100.25 + static_cast<double>(n);
  return m;
}

chat::Message text_message(std::size_t bytes, std::mt19937_64& random, std::size_t n = 0) {
  chat::Message m = base_message(n);
  chat::TextBody body;
  body.text = reply_text(bytes, random);
  body.mentions = {"bot-writer"};
  if (n % 7 == 0) body.attachments = {{"att-0123456789ab", "chart.png", "image/png", 48213, 1280, 720}};
  m.body = body;
  return m;
}

chat::Message tool_message(std::size_t result_bytes, std::mt19937_64& random, std::size_t n) {
  chat::Message m = base_message(n);
  chat::ToolBody card;
  card.name = "bash";
  card.call_id = "toolu_01A09q90qw90lq917835lq9";
  card.arguments = json::parse(R"({"command":"grep -rn \"TODO\" src | head -200","description":"Find TODOs"})").value();
  card.result = reply_text(result_bytes, random);
  card.detail = *card.result;
  card.summary = "bash finished";
  card.description = "Find TODOs";
  chat::CommandRun run;
  run.session_id = "s-" + std::to_string(n);
  run.command = "grep -rn \"TODO\" src | head -200";
  run.state = "exited";
  run.output = reply_text(std::min<std::size_t>(result_bytes, 1600), random);
  run.outcome = "Command exited with code 0";
  run.device = "Desktop";
  card.run = run;
  m.body = card;
  return m;
}

chat::Message permission_message(std::size_t n) {
  chat::Message m = base_message(n);
  chat::PermissionBody card;
  card.plugin_id = "computer";
  card.plugin_name = "Desktop";
  card.tool = "bash";
  card.summary = "Run rm -rf build";
  card.arguments = json::parse(R"({"command":"rm -rf build","description":"Clean"})").value();
  card.decision = "pending";
  card.reason = "Deletes files outside the working folder";
  card.rule = "delete build folders";
  m.body = card;
  return m;
}

// One store: the message written as the store's text and read back.
void store_and_load(const chat::Message& message, std::string& text) {
  text.clear();
  chat::write_message_json(text, message);
  auto back = chat::read_message_json(text);
  benchmark::DoNotOptimize(back);
}

// The JSON core alone on the same bytes.
void parse_and_write(const std::string& text, std::string& out) {
  auto value = json::parse(text);
  out.clear();
  json::append_compact(out, *value);
  benchmark::DoNotOptimize(out);
}

std::size_t text_bytes(const std::vector<chat::Message>& messages) {
  std::size_t bytes = 0;
  for (const chat::Message& m : messages) bytes += chat::message_json(m).size();
  return bytes;
}

std::vector<std::string> texts_of(const std::vector<chat::Message>& messages) {
  std::vector<std::string> texts;
  texts.reserve(messages.size());
  for (const chat::Message& m : messages) texts.push_back(chat::message_json(m));
  return texts;
}

// Distinct replies of one size, 4 MB in all: each store writes another
// text, as a growing reply does, so that no size gains from a text that
// stays in the first-level cache or from branches learnt over one text.
std::vector<chat::Message> replies(std::size_t bytes) {
  std::mt19937_64 random(bytes);
  const std::size_t count = std::max<std::size_t>(1, (4u << 20) / bytes);
  std::vector<chat::Message> out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) out.push_back(text_message(bytes, random, n + 1));
  return out;
}

const std::vector<chat::Message>& corpus() {
  static const std::vector<chat::Message> messages = [] {
    std::mt19937_64 random(42);
    std::vector<chat::Message> out;
    out.reserve(10000);
    for (std::size_t n = 0; n < 10000; ++n) {
      const std::size_t pick = random() % 10;
      if (pick < 6) {
        out.push_back(text_message(200 + random() % 4800, random, n));
      } else if (pick < 9) {
        out.push_back(tool_message(1000 + random() % 49000, random, n));
      } else {
        out.push_back(permission_message(n));
      }
    }
    return out;
  }();
  return messages;
}

// Per iteration: one reply of the size, the next of the pool.
void BM_ReplyRecords(benchmark::State& state) {
  const auto messages = replies(static_cast<std::size_t>(state.range(0)));
  const std::size_t bytes = text_bytes(messages);
  std::string text;
  std::size_t next = 0;
  for (auto _ : state) store_and_load(messages[next++ % messages.size()], text);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (bytes / messages.size())));
}
BENCHMARK(BM_ReplyRecords)->Arg(1 << 10)->Arg(10 << 10)->Arg(200 << 10);

void BM_ReplyPlainJson(benchmark::State& state) {
  const auto texts = texts_of(replies(static_cast<std::size_t>(state.range(0))));
  std::size_t bytes = 0;
  for (const std::string& text : texts) bytes += text.size();
  std::string out;
  std::size_t next = 0;
  for (auto _ : state) parse_and_write(texts[next++ % texts.size()], out);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (bytes / texts.size())));
}
BENCHMARK(BM_ReplyPlainJson)->Arg(1 << 10)->Arg(10 << 10)->Arg(200 << 10);

// Per iteration: the whole corpus.
void BM_CorpusRecords(benchmark::State& state) {
  const std::size_t bytes = text_bytes(corpus());
  std::string text;
  for (auto _ : state) {
    for (const chat::Message& m : corpus()) store_and_load(m, text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CorpusRecords)->Unit(benchmark::kMillisecond);

void BM_CorpusPlainJson(benchmark::State& state) {
  const auto texts = texts_of(corpus());
  const std::size_t bytes = text_bytes(corpus());
  std::string out;
  for (auto _ : state) {
    for (const std::string& text : texts) parse_and_write(text, out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_CorpusPlainJson)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
