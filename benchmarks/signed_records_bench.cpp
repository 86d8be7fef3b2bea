// Signed jobs and requests as a receiving Runner handles them, read from the
// opened blob and their signing text rebuilt for the check, beside the JSON
// core's plain parse plus compact write of the same bytes; and the roster
// event every local client gets after each roster change:
//   build/benchmarks/signed_records_bench
//
// The cases: a template's first job (set-up with plugins, routines and
// memory lines), a memory write whose body holds a 64 KiB text and a nested
// object, and a "roster.changed" for 100 bots, 500 chats, 200 routines and
// 8 providers.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/records/roster/api_event.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace {

using namespace zelto;
using namespace zelto::roster;

// Compares the record readers and writers with json::parse plus json::write_compact on identical
// text. The sample records are built once, on first use, and turned into text by the program's own
// writers, so each reader gets the form its writer makes. The roster case runs the other way: the
// event is the input, event_json is timed, and its output becomes the text for the plain JSON row.
// numbered adds 1000 so that ids keep one width: 7 and 250 give "chat-1007" and "chat-1250".
std::string numbered(std::string_view prefix, std::size_t n) { return std::string(prefix) + std::to_string(1000 + n); }

const std::string device_id = "Vb3mK0c1o2tQp9xYzA8rL5nW4eD7uF6hJ2gS1iC0kTq";
// A filler is enough, because the timed code stops at the signing bytes and compares them with no
// signature.
const std::string signature(86, 'S');

// The static local is filled on the first call and lives until the program ends, so both
// benchmarks that use it can hold a reference and read the same bytes.
const std::string& template_job_text() {
  static const std::string text = [] {
    Job job;
    job.id = "job-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00";
    job.chat_id = "chat-1";
    job.bot_id = "bot-1";
    job.kind = "turn";
    job.trigger_message_id = "msg-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00";
    job.requested_by = device_id;
    TemplateSetup setup{"Inbox scout", {}, {"Morning digest", "Weekly review"}, {}};
    // The quotes in each plugin's description become JSON escapes, which the reader has to undo.
    for (std::size_t n = 0; n < 6; ++n) {
      setup.plugins.push_back({numbered("plugin-", n), "GitHub", "Issues, pull requests and \"reviews\"."});
      setup.memory.push_back("The user prefers short answers and works in Europe/Berlin (UTC+1).");
    }
    job.setup = setup;
    // The fraction keeps this from being read or written as a whole number.
    job.created_at = 1765432100.25;
    job.signature = signature;
    return job_json(job);
  }();
  return text;
}

const std::string& memory_request_text() {
  static const std::string text = [] {
    Request request;
    request.id = "req-0b8c2f86-5d4a-4f59-9a4e-7f1f3c2b1a00";
    request.verb = "memory.write";
    request.requested_by = device_id;
    json::Object body;
    body.set("bot_id", json::Value("bot-1"));
    // Grows by whole 56-byte lines until it reaches 65,536 bytes: 1,171 lines, 65,576 bytes. Each
    // line has two quotes and a newline to escape, so the reader cannot take the text over as one
    // plain run.
    std::string memory;
    while (memory.size() < 64 * 1024) memory += "- Met \"Ada\" on 2025-11-02; she asked about the Q4 plan.\n";
    body.set("text", json::Value(memory));
    json::Object options;
    options.set("append", json::Value(true));
    options.set("max_lines", json::Value(2000));
    body.set("options", json::Value(std::move(options)));
    request.body = json::Value(std::move(body));
    request.created_at = 1765432100.25;
    request.signature = signature;
    return request_json(request);
  }();
  return text;
}

// The reader, the signing function and the text are template arguments, so one body serves jobs
// and requests. Read has to accept what Text returns, since *record needs a value.
template <class T, Result<T> (*Read)(std::string_view), std::string (*SigningBytes)(const T&),
          const std::string& (*Text)()>
void BM_ReceiveSigned(benchmark::State& state) {
  // Fetched before the loop, so building the sample is not timed.
  const std::string& text = Text();
  for (auto _ : state) {
    auto record = Read(text);
    std::string bytes = SigningBytes(*record);
    benchmark::DoNotOptimize(bytes);
  }
  // Counts the input text only, not the signing bytes. BM_PlainJson counts the same text, which
  // makes the two throughputs comparable.
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

template <const std::string& (*Text)()>
void BM_PlainJson(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    auto value = json::parse(text);
    std::string out = json::write_compact(*value);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}

// Builds the whole roster once. Devices and routines are held as JSON values and are parsed here
// from literals; bots, chats and providers are filled in as structs.
const Event& roster_event() {
  static const Event event = [] {
    RosterChangedData data;
    for (std::size_t n = 0; n < 4; ++n) {
      data.devices.push_back(json::parse(R"({"id":")" + numbered("dev-", n) +
                                         R"(","name":"Studio","os":"linux","online":true,"plugins":[]})")
                                 .value());
    }
    for (std::size_t n = 0; n < 100; ++n) {
      Bot bot;
      bot.id = numbered("bot-", n);
      bot.name = numbered("Helper ", n);
      bot.description = "Reads the \"inbox\" every morning and drafts answers.";
      bot.symbol_name = "sparkles";
      bot.accent = "indigo";
      bot.runner_id = device_id;
      bot.provider = "anthropic";
      bot.model = "claude-sonnet-4-5";
      bot.created_at = 1765432100.25;
      data.bots.push_back(std::move(bot));
    }
    for (std::size_t n = 0; n < 500; ++n) {
      // The remainders vary the chats: n = 250 is a "dm" (250 % 3 = 1) with bot-1050, 2 unread and
      // no usage. Every third chat from 0 is a "group", each bot gets five chats, and the odd half
      // carries usage, so the writer meets optional fields both set and empty.
      chat::ChatView view;
      view.meta = {numbered("chat-", n), n % 3 ? "dm" : "group", std::nullopt, {numbered("bot-", n % 100)},
                   std::nullopt, false, 1765432200.5};
      view.unread_count = static_cast<std::uint32_t>(n % 4);
      if (n % 2) view.usage = chat::ChatUsage{12000, 200000, 90000, 4000, 60000, 0.4125, 12, "claude-sonnet-4-5", 2.0};
      data.chats.push_back(std::move(view));
    }
    for (std::size_t n = 0; n < 200; ++n) {
      data.routines.push_back(json::parse(R"({"id":")" + numbered("rt-", n) +
                                          R"(","bot_id":"bot-1","name":"Digest","schedule":"0 8 * * 1-5",)"
                                          R"("is_enabled":true,"next_run_at":1765519000.0})")
                                  .value());
    }
    for (std::size_t n = 0; n < 8; ++n) {
      // The key hint holds characters outside ASCII, so the writer also passes over multi-byte
      // UTF-8.
      data.providers.push_back({numbered("custom:p", n), true, "sk-…abcd · https://llm.example/v1",
                                "https://llm.example/v1", "Lab", CustomApi::responses,
                                {StatusModel{CustomModel{"m1"}, {models::ThinkingLevel::low}}}});
    }
    return Event(RosterChangedEvent{std::move(data)});
  }();
  return event;
}

// Only writing is timed here, while its plain JSON partner parses and writes. The event does not
// change, so the last frame's size holds for every iteration.
void BM_RosterChangedEvent(benchmark::State& state) {
  const Event& event = roster_event();
  std::size_t size = 0;
  for (auto _ : state) {
    std::string frame = event_json(event);
    size = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
}

const std::string& roster_event_text() {
  static const std::string text = event_json(roster_event());
  return text;
}

// Each row and its plain JSON partner name the same text function. Name replaces the long template
// argument list that would otherwise be the label.
BENCHMARK(BM_ReceiveSigned<Job, &read_job_json, &job_signing_bytes, &template_job_text>)
    ->Name("BM_ReceiveTemplateJob")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainJson<&template_job_text>)->Name("BM_TemplateJobPlainJson")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReceiveSigned<Request, &read_request_json, &request_signing_bytes, &memory_request_text>)
    ->Name("BM_ReceiveMemoryRequest")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainJson<&memory_request_text>)->Name("BM_MemoryRequestPlainJson")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RosterChangedEvent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainJson<&roster_event_text>)->Name("BM_RosterChangedPlainJson")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
