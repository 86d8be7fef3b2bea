// The message store at scale: inserts, paging and search through our store,
// beside the sqlite3 shell running the same statements on the same file
// (benchmarks/message_store_vs_sqlite3.py runs both and prints the ratios).
//
//   message_store_bench make DB N     writes N messages in 200 chats with upsert_message_row
//   message_store_bench sql DB FOLDER writes the shell's statement files for the same work
//                                     and the store's connection settings
//   message_store_bench log DB N     writes N messages without a pause and prints the log's
//                                     largest size and the writer's worst upsert
//   ZELTO_BENCH_DB=DB message_store_bench [--benchmark_...]
//                                     our side on DB (without it, on 20 000 messages in a
//                                     temporary folder)
//
// Messages: 60% texts, 25% tool cards (half with a command run), 5% each
// handoffs, notices and permission cards; texts of 8 to 40 words of a
// vocabulary of 4000. "meeting" is in about one text in ten (the common
// word), "zyxwvut" in none (the rare word: a full scan).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/src/base/freed_memory.hpp"
#include "runner/src/state/records/chat/message_reader.hpp"
#include "runner/src/state/store/message_reads.hpp"
#include "runner/src/state/store/message_rows.hpp"
#include "runner/src/state/store/message_search.hpp"
#include "runner/src/state/store/schema.hpp"

namespace {

using namespace zelto;
namespace fs = std::filesystem;

constexpr int chat_count = 200;
constexpr int insert_count = 10000;
constexpr int anchor_count = 1000;
constexpr std::uint64_t page_size = 60;
constexpr std::string_view common_word = "meeting";
constexpr std::string_view rare_word = "zyxwvut";

const std::vector<std::string>& vocabulary() {
  static const std::vector<std::string> words = [] {
    const char* syllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa", "dor", "ben",
                               "qui", "sta", "gro", "fel", "ham", "jin", "wex", "yol"};
    std::mt19937_64 random(7);
    std::vector<std::string> list;
    while (list.size() < 4000) {
      std::string word;
      const int parts = 1 + static_cast<int>(random() % 3);
      for (int p = 0; p < parts; ++p) word += syllables[random() % std::size(syllables)];
      if (word.find(common_word) == std::string::npos) list.push_back(word);
    }
    return list;
  }();
  return words;
}

std::string words(std::mt19937_64& random, int count, bool with_common) {
  std::string text;
  const auto& list = vocabulary();
  const int common_at = with_common ? static_cast<int>(random() % static_cast<unsigned>(count)) : -1;
  for (int n = 0; n < count; ++n) {
    if (n > 0) text += random() % 9 == 0 ? ", " : " ";
    if (n == common_at) {
      text += random() % 2 ? "Meeting" : "meeting";
    } else {
      text += list[random() % list.size()];
    }
  }
  return text;
}

std::string chat_of(std::int64_t index) { return "chat-" + std::to_string(index % chat_count); }

// Message number `index`, the same for every caller.
chat::Message make_message(std::string id, std::int64_t index) {
  std::mt19937_64 random(static_cast<std::uint64_t>(index) * 2654435761u + 1);
  chat::Message message;
  message.id = std::move(id);
  message.chat_id = chat_of(index);
  message.created_at = 1700000000.0 + static_cast<double>(index) * 7.25;
  message.state = chat::CompleteState{};
  const int kind = static_cast<int>(index % 20);
  const std::string bot = "bot-" + std::to_string(index % 37);
  if (kind < 12) {
    message.author = kind % 2 == 0 ? chat::Author(chat::YouAuthor{}) : chat::Author(chat::BotAuthor{bot});
    message.body = chat::TextBody{words(random, 8 + static_cast<int>(random() % 33), random() % 10 == 0), {}, {}};
  } else if (kind < 17) {
    chat::ToolBody tool;
    tool.name = "bash";
    tool.summary = "Running " + words(random, 2, false);
    const std::string command = "grep -rn " + words(random, 1, false) + " src/";
    tool.detail = words(random, 40, false);
    tool.call_id = "call-" + std::to_string(index);
    tool.arguments = json::Value(json::Object{{"command", json::Value(command)}, {"timeout", json::Value(120)}});
    tool.result = words(random, 60, false);
    if (kind % 2 == 0) {
      chat::CommandRun run;
      run.command = command;
      run.state = "exited";
      run.output = words(random, 30, false);
      run.outcome = "Command exited with code 0";
      tool.run = run;
    }
    message.author = chat::BotAuthor{bot};
    message.body = std::move(tool);
  } else if (kind == 17) {
    message.author = chat::BotAuthor{bot};
    message.body = chat::HandoffBody{bot, "bot-x", words(random, 20, random() % 10 == 0)};
  } else if (kind == 18) {
    message.author = chat::SystemAuthor{};
    message.body = chat::NoticeBody{words(random, 6, false), std::nullopt};
  } else {
    chat::PermissionBody card;
    card.plugin_id = "mail";
    card.plugin_name = "Mail";
    card.tool = "send";
    card.summary = words(random, 10, false);
    card.decision = "allowed";
    message.author = chat::SystemAuthor{};
    message.body = std::move(card);
  }
  return message;
}

std::string stored_id(std::int64_t index) { return "msg-" + std::to_string(10000000 + index); }
std::string new_id(std::int64_t index) { return "new-" + std::to_string(10000000 + index); }

store::LocalStore open_or_die(const fs::path& path) {
  Result<store::LocalStore> opened = store::open_local_store(path);
  if (!opened.ok()) {
    std::cerr << opened.error().full_text() << "\n";
    std::exit(1);
  }
  return std::move(*opened);
}

std::int64_t stored_count(store::LocalStore& store) {
  return store.with_connection([](sqlite::Connection& c) -> std::int64_t {
    auto count = c.prepare("SELECT COUNT(*) FROM messages");
    if (!count.ok() || !count->step().value_or(false)) return 0;
    return count->integer(0).value_or(0);
  });
}

int make_database(const fs::path& path, std::int64_t count) {
  store::LocalStore store = open_or_die(path);
  for (std::int64_t index = stored_count(store); index < count; ++index) {
    Result<store::MessageUpsert> stored = store::upsert_message_row(store, make_message(stored_id(index), index));
    if (!stored.ok()) {
      std::cerr << stored.error().full_text() << "\n";
      return 1;
    }
  }
  return 0;
}

// A writer that never pauses: the log must stay bounded (its largest size is
// sampled every few milliseconds), and no upsert may wait long for the
// checkpoint that restarts it.
int write_without_pause(const fs::path& path, std::int64_t count) {
  store::LocalStore store = open_or_die(path);
  const std::string log_path = path.string() + "-wal";
  std::atomic<bool> writing{true};
  std::uintmax_t largest_log = 0;
  std::thread sampler([&] {
    while (writing.load()) {
      std::error_code error;
      largest_log = std::max(largest_log, fs::file_size(log_path, error));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  double worst_ms = 0;
  std::vector<double> upserts;
  upserts.reserve(static_cast<std::size_t>(count));
  const auto began = std::chrono::steady_clock::now();
  for (std::int64_t index = stored_count(store); index < count; ++index) {
    const chat::Message message = make_message(stored_id(index), index);
    const auto start = std::chrono::steady_clock::now();
    Result<store::MessageUpsert> stored = store::upsert_message_row(store, message);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!stored.ok()) {
      std::cerr << stored.error().full_text() << "\n";
      writing = false;
      sampler.join();
      return 1;
    }
    worst_ms = std::max(worst_ms, took.count());
    upserts.push_back(took.count());
  }
  const std::chrono::duration<double> total = std::chrono::steady_clock::now() - began;
  writing = false;
  sampler.join();
  std::sort(upserts.begin(), upserts.end());
  const auto at = [&](double share) { return upserts.empty() ? 0.0 : upserts[static_cast<std::size_t>(share * (upserts.size() - 1))]; };
  std::cout << fmt::format("{} messages in {:.1f} s; largest log {:.1f} MiB; database {:.1f} MiB\n", upserts.size(),
                           total.count(), largest_log / 1048576.0, fs::file_size(path) / 1048576.0);
  std::cout << fmt::format("upsert: median {:.3f} ms, 99.9% {:.3f} ms, worst {:.1f} ms\n", at(0.5), at(0.999), worst_ms);
  return 0;
}

// The anchors of the paging: random stored messages, the same for both sides.
std::vector<std::int64_t> anchors(std::int64_t count) {
  std::mt19937_64 random(99);
  std::vector<std::int64_t> list;
  for (int n = 0; n < anchor_count; ++n) list.push_back(static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(count)));
  return list;
}

std::string sql_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

// The shell's statement files: the same inserts, page reads and scans.
int write_sql(const fs::path& path, const fs::path& folder) {
  store::LocalStore store = open_or_die(path);
  const std::int64_t count = stored_count(store);
  fs::create_directories(folder);
  // The store's connection settings (its page cache among them), which the
  // shell runs first.
  std::ofstream(folder / "settings.sql") << store::settings_batch;
  {
    std::ofstream out(folder / "insert.sql");
    for (std::int64_t n = 0; n < insert_count; ++n) {
      const chat::Message message = make_message(new_id(n), count + n);
      const std::string json = chat::message_json(message);
      const std::string* bot = chat::author_bot_id(message.author);
      const auto* text = std::get_if<chat::TextBody>(&message.body);
      out << "BEGIN IMMEDIATE;\n"
          << "SELECT m.message_json, m.chat_id, m.position, m.changed_at, m.sort_at, r.at FROM (SELECT "
          << sql_text(message.id) << " AS id) AS wanted LEFT JOIN messages AS m ON m.id = wanted.id "
          << "LEFT JOIN removed_messages AS r ON r.id = wanted.id;\n"
          << "INSERT INTO messages (id, chat_id, position, sort_at, created_at, author_kind, author_bot_id, body_kind, "
             "is_complete, text_nonempty, message_json) VALUES ("
          << sql_text(message.id) << ", " << sql_text(message.chat_id)
          << ", COALESCE(NULL, (SELECT COALESCE(MAX(position), 0) + 1 FROM messages WHERE chat_id = "
          << sql_text(message.chat_id) << ")), " << fmt::format("{:.17g}, {:.17g}", chat::sort_time(message), message.created_at) << ", "
          << sql_text(chat::author_kind(message.author)) << ", " << (bot ? sql_text(*bot) : "NULL") << ", "
          << sql_text(chat::body_kind(message.body)) << ", 1, " << (text && !text->text.empty() ? 1 : 0) << ", "
          << sql_text(json)
          << ") ON CONFLICT(id) DO UPDATE SET chat_id = excluded.chat_id, position = excluded.position, sort_at = "
             "excluded.sort_at, created_at = excluded.created_at, author_kind = excluded.author_kind, author_bot_id = "
             "excluded.author_bot_id, body_kind = excluded.body_kind, is_complete = excluded.is_complete, "
             "text_nonempty = excluded.text_nonempty, message_json = excluded.message_json;\n"
          << "COMMIT;\n";
    }
  }
  {
    std::ofstream out(folder / "paging.sql");
    for (std::int64_t index : anchors(count)) {
      const std::string chat = chat_of(index);
      const std::int64_t position = store.with_connection([&](sqlite::Connection& c) -> std::int64_t {
        auto select = c.prepare("SELECT position FROM messages WHERE id = ?1");
        if (!select.ok()) return 0;
        select->bind_all(stored_id(index));
        return select->step().value_or(false) ? select->integer(0).value_or(0) : 0;
      });
      out << "BEGIN;\n"
          << "SELECT position FROM messages WHERE chat_id = " << sql_text(chat) << " AND id = " << sql_text(stored_id(index))
          << ";\n"
          << "SELECT message_json FROM messages WHERE chat_id = " << sql_text(chat) << " AND position < " << position
          << " ORDER BY position DESC LIMIT " << page_size + 1 << ";\n"
          << "COMMIT;\n";
    }
  }
  for (std::string_view word : {common_word, rare_word}) {
    std::ofstream out(folder / (std::string(word == common_word ? "search_common" : "search_rare") + ".sql"));
    out << "SELECT message_json FROM messages WHERE body_kind IN ('text', 'handoff', 'notice', 'permission') "
           "AND instr(lower(message_json), "
        << sql_text(word) << ") ORDER BY created_at DESC, position DESC LIMIT 20;\n";
  }
  return 0;
}

fs::path database_path() {
  if (const char* configured = std::getenv("ZELTO_BENCH_DB")) return configured;
  static const fs::path made = [] {
    std::string pattern = (fs::temp_directory_path() / "zelto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    const fs::path path = fs::path(pattern) / "zelto.sqlite3";
    if (make_database(path, 20000) != 0) std::abort();
    return path;
  }();
  return made;
}

store::LocalStore& shared_store() {
  static store::LocalStore store = open_or_die(database_path());
  return store;
}

// 10 000 new messages, each its own upsert, into a copy of the database.
void BM_Insert10000(benchmark::State& state) {
  const fs::path copy = database_path().string() + ".insert-copy";
  const std::int64_t count = stored_count(shared_store());
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy.string() + "-wal");
    fs::remove(copy.string() + "-shm");
    fs::copy_file(database_path(), copy, fs::copy_options::overwrite_existing);
    std::vector<chat::Message> messages;
    for (std::int64_t n = 0; n < insert_count; ++n) messages.push_back(make_message(new_id(n), count + n));
    store::LocalStore store = open_or_die(copy);
    state.ResumeTiming();
    for (const chat::Message& message : messages) {
      if (!store::upsert_message_row(store, message).ok()) state.SkipWithError("upsert failed");
    }
  }
  fs::remove(copy);
  fs::remove(copy.string() + "-wal");
  fs::remove(copy.string() + "-shm");
}
BENCHMARK(BM_Insert10000)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

// A page of 60 before each of the random anchors (the shell's), each read
// once and in the shell's order, on a store opened afresh (its opening not
// timed): like the shell, which reads them in a process of its own that
// starts with an empty page cache (the script runs these two in a process
// of their own too). With `again`, the store has read every one of those
// pages once before, as the shell has in its second pass.
void page_before_each_anchor(benchmark::State& state, bool again) {
  const std::vector<std::int64_t> list = anchors(stored_count(shared_store()));
  store::LocalStore store = open_or_die(database_path());
  const auto read_page = [&](std::int64_t index) {
    return store::read_messages_before(store, chat_of(index), stored_id(index), page_size);
  };
  if (again) {
    for (std::int64_t index : list) benchmark::DoNotOptimize(read_page(index));
  }
  std::size_t next = 0;
  std::size_t rows = 0;
  for (auto _ : state) {
    Result<store::MessagePage> page = read_page(list[next++ % list.size()]);
    if (!page.ok()) {
      state.SkipWithError("page failed");
      break;
    }
    rows += page->messages.size();
    benchmark::DoNotOptimize(page);
  }
  // Pages near a chat's start are short: the mean says what a page held.
  state.counters["rows_per_page"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kAvgIterations);
}
// The same pages' statements in the same read transactions, each row's
// text read but not decoded into a message: what the page costs the store
// besides decoding, beside the shell, which decodes nothing.
void BM_PageRowsAgain(benchmark::State& state) {
  const std::vector<std::int64_t> list = anchors(stored_count(shared_store()));
  store::LocalStore store = open_or_die(database_path());
  const auto read_rows = [&](std::int64_t index) -> Result<std::size_t> {
    return store.read_transaction([&](sqlite::Connection& c) -> Result<std::size_t> {
      sqlite::Statement anchor = ZELTO_TRY(c.prepare("SELECT position FROM messages WHERE chat_id = ?1 AND id = ?2"));
      anchor.bind_all(chat_of(index), stored_id(index));
      const std::int64_t before = ZELTO_TRY(anchor.step()) ? ZELTO_TRY(anchor.integer(0)) : 0;
      sqlite::Statement select = ZELTO_TRY(c.prepare(
          "SELECT message_json FROM messages WHERE chat_id = ?1 AND position < ?2\n"
          "ORDER BY position DESC LIMIT ?3"));
      select.bind_all(chat_of(index), before, static_cast<std::int64_t>(page_size + 1));
      std::size_t bytes = 0;
      while (ZELTO_TRY(select.step())) bytes += ZELTO_TRY(select.text(0)).size();
      return bytes;
    });
  };
  for (std::int64_t index : list) benchmark::DoNotOptimize(read_rows(index));
  std::size_t next = 0;
  for (auto _ : state) {
    Result<std::size_t> bytes = read_rows(list[next++ % list.size()]);
    if (!bytes.ok()) {
      state.SkipWithError("page failed");
      break;
    }
    benchmark::DoNotOptimize(bytes);
  }
}
void BM_PageBefore(benchmark::State& state) { page_before_each_anchor(state, false); }
void BM_PageBeforeAgain(benchmark::State& state) { page_before_each_anchor(state, true); }
BENCHMARK(BM_PageBefore)->Iterations(anchor_count)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageBeforeAgain)->Iterations(anchor_count)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_PageRowsAgain)->Iterations(anchor_count)->Unit(benchmark::kMicrosecond)->UseRealTime();

// The stored texts of 2,000 messages decoded one after another, as a page
// decodes its rows: straight from each text, and through a parsed document
// (the readers' other way, which gives the same messages). The script
// prints neither; they split a page's decoding from its statements.
std::vector<std::string> stored_texts(std::size_t count) {
  std::vector<std::string> texts;
  Status read = shared_store().read_transaction([&](sqlite::Connection& c) -> Status {
    sqlite::Statement select = ZELTO_TRY(c.prepare("SELECT message_json FROM messages ORDER BY rowid LIMIT ?1"));
    select.bind_all(static_cast<std::int64_t>(count));
    while (ZELTO_TRY(select.step())) texts.emplace_back(ZELTO_TRY(select.text(0)));
    return ok_status();
  });
  if (!read.ok()) std::abort();
  return texts;
}
void decode_stored(benchmark::State& state, bool direct) {
  const std::vector<std::string> texts = stored_texts(2000);
  json::Document document;
  std::vector<chat::Message> messages;
  for (auto _ : state) {
    for (const std::string& text : texts) {
      chat::Message message;
      const Status read = direct ? chat::read_message_into(text, message, document)
                                 : json::append_from_json(messages, text, document);
      if (!read.ok()) state.SkipWithError("decode failed");
      benchmark::DoNotOptimize(message);
      messages.clear();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * texts.size()));
}
void BM_DecodeStoredDirect(benchmark::State& state) { decode_stored(state, true); }
void BM_DecodeStoredThroughDocument(benchmark::State& state) { decode_stored(state, false); }
BENCHMARK(BM_DecodeStoredDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeStoredThroughDocument)->Unit(benchmark::kMicrosecond);

void search(benchmark::State& state, std::string_view word) {
  store::LocalStore& store = shared_store();
  for (auto _ : state) {
    Result<std::vector<store::MessageSearchHit>> hits = store::search_messages(store, word, 20);
    if (!hits.ok()) state.SkipWithError("search failed");
    benchmark::DoNotOptimize(hits);
  }
}
void BM_SearchCommonWord(benchmark::State& state) { search(state, common_word); }
void BM_SearchRareWord(benchmark::State& state) { search(state, rare_word); }
BENCHMARK(BM_SearchCommonWord)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SearchRareWord)->Unit(benchmark::kMillisecond)->UseRealTime();

// The longest single upsert of a writer on the same store while `work`
// runs (a sleep of the same length gives the writer's stalls without it).
template <class Work>
double worst_upsert_during(store::LocalStore& store, std::int64_t& written, Work&& work) {
  std::atomic<bool> running{true};
  double worst_ms = 0;
  std::thread writer([&] {
    for (; running.load(); ++written) {
      chat::Message message = make_message("stall-" + std::to_string(written), written);
      const auto start = std::chrono::steady_clock::now();
      (void)store::upsert_message_row(store, message);
      const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
      worst_ms = std::max(worst_ms, took.count());
    }
  });
  work();
  running = false;
  writer.join();
  return worst_ms;
}

// A writer upserting through the same store while the rare-word scan runs
// on the snapshot connection, beside the same writer while nothing scans.
void BM_WriterStallDuringRareSearch(benchmark::State& state) {
  store::LocalStore& store = shared_store();
  double worst_ms = 0;
  double worst_alone_ms = 0;
  std::int64_t written = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    worst_ms = std::max(worst_ms, worst_upsert_during(store, written, [&] {
      benchmark::DoNotOptimize(store::search_messages(store, rare_word, 20));
    }));
    const auto took = std::chrono::steady_clock::now() - start;
    state.PauseTiming();
    worst_alone_ms = std::max(worst_alone_ms, worst_upsert_during(store, written, [&] { std::this_thread::sleep_for(took); }));
    state.ResumeTiming();
  }
  state.counters["writer_worst_stall_ms"] = worst_ms;
  state.counters["writer_worst_without_scan_ms"] = worst_alone_ms;
  store.with_connection([](sqlite::Connection& c) { (void)c.execute("DELETE FROM messages WHERE id LIKE 'stall-%'"); });
}
BENCHMARK(BM_WriterStallDuringRareSearch)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  zelto::keep_freed_memory_for_reuse();  // as the program's own main does
  if (argc == 4 && std::string_view(argv[1]) == "make") return make_database(argv[2], std::stoll(argv[3]));
  if (argc == 4 && std::string_view(argv[1]) == "sql") return write_sql(argv[2], argv[3]);
  if (argc == 4 && std::string_view(argv[1]) == "log") return write_without_pause(argv[2], std::stoll(argv[3]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
