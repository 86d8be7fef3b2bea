// JSON core throughput: parse + compact write of a ~50 MB JSON-lines corpus
// of message-like records, and the float writer against bare std::to_chars.
//
//   json_bench                        Google Benchmark runs
//   json_bench --write-corpus FILE    writes the corpus (for json_vs_jq.sh)
//   json_bench --rewrite FILE         parses every line of FILE and writes it
//                                     compact to standard output (what
//                                     `jq -c .` does), for json_vs_jq.py
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/json/document.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"
#include "base/src/json/writer.hpp"

namespace {

using namespace zelto::json;

// 50 MiB, that is 52,428,800 bytes. `make_corpus` stops at the first whole record that reaches it.
constexpr std::size_t corpus_bytes = 50u << 20;
// The least size of the records in the `--write-document` output; the brackets and commas come on
// top.
constexpr std::size_t document_bytes = 100'000'000;

// Prose with the escapes and non-ASCII text that chat messages carry.
std::string message_text(std::mt19937_64& random, std::size_t size) {
  static const std::vector<std::string> words = {
      "the", "build", "failed", "because", "of", "a", "missing", "header", "café", "naïve", "日本語のテキスト",
      "Привет", "😀", "→", "path/to/file.cpp", "\"quoted\"", "back\\slash", "tab\there", "line\nbreak",
      "\r\n", "ctrl\x01", "done.", "{\"json\": [1, 2]}", "1765432100.25", "€100", "ü", "<html>", "done"};
  std::string text;
  // The loop can pass `size` by at most one word and a separator. The longest word takes 24 bytes
  // in UTF-8, so the text ends at most 24 bytes over and the 32 spare bytes avoid a reallocation.
  text.reserve(size + 32);
  while (text.size() < size) {
    // Only whole words are appended, so no multi-byte character is ever cut and the text stays
    // valid UTF-8.
    text += words[random() % words.size()];
    text += random() % 11 == 0 ? '\n' : ' ';
  }
  return text;
}

std::string make_corpus(std::size_t target) {
  // The fixed seed gives the same corpus on each run, so timings stay comparable. Adding, removing
  // or reordering a draw from `random` changes the text that follows it.
  std::mt19937_64 random(42);
  std::string corpus;
  corpus.reserve(target + (64u << 10));
  for (std::size_t n = 0; corpus.size() < target; ++n) {
    // Each record gets its own writer, since each line is a complete JSON text; all of them append
    // to the same string.
    Writer w(corpus);
    w.begin_object();
    w.key("id").write_string("msg-" + std::to_string(n));
    // Spreads the records over 97 chats: record 100 belongs to chat-3.
    w.key("chat_id").write_string("chat-" + std::to_string(n % 97));
    w.key("author").begin_object().key("kind").write_string("bot").key("bot_id").write_string("b-7").end_object();
    w.key("created_at").write_float(1765432100.25 + static_cast<double>(n) * 0.37);
    w.key("body").begin_object();
    w.key("kind").write_string("text");
    // The text is 1,024 to 51,199 bytes long before escaping, plus the few bytes by which
    // `message_text` may overshoot.
    w.key("text").write_string(message_text(random, 1024 + random() % (49u * 1024)));
    w.end_object();
    w.key("tool_calls").begin_array();
    // Zero to three calls; the count is drawn once, in the initialiser, so the bound holds still
    // while the body draws more numbers. Zero leaves an empty array.
    for (std::uint64_t call = 0, calls = random() % 4; call < calls; ++call) {
      w.begin_object().key("name").write_string("bash").key("arguments").begin_object();
      w.key("command").write_string("grep -rn \"TODO\" src/ | head -n " + std::to_string(random() % 100));
      w.key("timeout_ms").write_unsigned(120000);
      w.key("env").begin_object().key("LANG").write_string("C.UTF-8").key("DEPTH").write_signed(-3).end_object();
      w.key("weights").begin_array().write_float(0.5).write_float(1e-7).write_float(3.0).end_array();
      // Closes the arguments object and then the call object, both opened on the first line of the
      // loop.
      w.end_object().end_object();
    }
    w.end_array();
    w.key("usage").begin_object();
    w.key("input_tokens").write_unsigned(random() % 200000);
    w.key("output_tokens").write_unsigned(random() % 8000);
    w.key("cost_usd").write_float(static_cast<double>(random() % 100000) / 1e6);
    w.key("cached").write_bool(n % 3 == 0);
    w.key("note").write_null();
    w.end_object();
    w.end_object();
    // Line breaks inside strings are escaped in JSON, so a raw newline only ever ends a record.
    // `lines_of` depends on this.
    corpus += '\n';
  }
  return corpus;
}

// The views point into `corpus`, which must outlive them. Empty lines are left out, and a last
// line without a newline still counts.
std::vector<std::string_view> lines_of(std::string_view corpus) {
  std::vector<std::string_view> lines;
  while (!corpus.empty()) {
    std::size_t end = corpus.find('\n');
    if (end == std::string_view::npos) end = corpus.size();
    if (end > 0) lines.push_back(corpus.substr(0, end));
    // The minimum matters for a last line without a newline: for "ab", `end` is 2 and `end + 1`
    // would go past the text.
    corpus.remove_prefix(std::min(end + 1, corpus.size()));
  }
  return lines;
}

// One JSON text: an array of the corpus's records, one per line.
std::string make_document(std::size_t target) {
  std::string corpus = make_corpus(target);
  std::string document;
  document.reserve(corpus.size() + 8);
  document += "[\n";
  for (std::string_view line : lines_of(corpus)) {
    // The opening "[\n" is 2 bytes, so a greater size means that a record is already there and a
    // comma must come first.
    if (document.size() > 2) document += ",\n";
    document += line;
  }
  document += "\n]\n";
  return document;
}

// Built on first use and then shared by the benchmarks. It lives until the program ends, which
// keeps the views taken from it valid.
const std::string& corpus() {
  static const std::string text = make_corpus(corpus_bytes);
  return text;
}

// Parses and rewrites every line; returns the bytes written.
std::size_t parse_and_write(const std::vector<std::string_view>& lines, std::string& out) {
  std::size_t written = 0;
  for (std::string_view line : lines) {
    auto value = parse(line);
    // A line that does not parse would make the timing meaningless, so the program stops.
    if (!value.ok()) {
      std::cerr << value.error().message() << '\n';
      std::abort();
    }
    // Clearing keeps the capacity, so after the longest line the buffer no longer grows.
    out.clear();
    append_compact(out, *value);
    // The extra byte stands for the newline of the line, which is counted but not written.
    written += out.size() + 1;
  }
  return written;
}

void BM_ParseAndWriteCompact(benchmark::State& state) {
  auto lines = lines_of(corpus());
  std::string out;
  for (auto _ : state) benchmark::DoNotOptimize(parse_and_write(lines, out));
  // The rate is over the input text, newlines included, not over the bytes written.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ParseAndWriteCompact)->Unit(benchmark::kMillisecond);

void BM_Parse(benchmark::State& state) {
  auto lines = lines_of(corpus());
  for (auto _ : state) {
    for (std::string_view line : lines) benchmark::DoNotOptimize(parse(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_ParseDocument(benchmark::State& state) {
  auto lines = lines_of(corpus());
  for (auto _ : state) {
    for (std::string_view line : lines) benchmark::DoNotOptimize(parse_document(line));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_ParseDocument)->Unit(benchmark::kMillisecond);

void BM_WriteCompact(benchmark::State& state) {
  std::vector<Value> values;
  // Parsing happens before the timed loop, so only the writer is measured.
  for (std::string_view line : lines_of(corpus())) values.push_back(*parse(line));
  std::string out;
  for (auto _ : state) {
    for (const Value& value : values) {
      out.clear();
      append_compact(out, value);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus().size()));
}
BENCHMARK(BM_WriteCompact)->Unit(benchmark::kMillisecond);

const std::vector<double>& random_doubles() {
  static const std::vector<double> values = [] {
    std::mt19937_64 random(7);
    std::vector<double> out;
    out.reserve(10'000'000);
    while (out.size() < 10'000'000) {
      // Random bit patterns cover the whole range of exponents, unlike evenly spread values.
      // Infinities and NaNs, about one pattern in 2,048, are skipped because JSON has no number
      // for them.
      double value = std::bit_cast<double>(random());
      if (std::isfinite(value)) out.push_back(value);
    }
    return out;
  }();
  return values;
}

void BM_FloatText(benchmark::State& state) {
  const auto& values = random_doubles();
  std::string out;
  out.reserve(64);
  for (auto _ : state) {
    for (double value : values) {
      out.clear();
      write_float(out, value);
      benchmark::DoNotOptimize(out.data());
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_FloatText)->Unit(benchmark::kMillisecond);

void BM_ToCharsShortest(benchmark::State& state) {
  const auto& values = random_doubles();
  // The shortest text of a double takes at most 24 characters, as in -2.2250738585072014e-308, so
  // 32 are enough.
  char buffer[32];
  for (auto _ : state) {
    for (double value : values) {
      auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
      benchmark::DoNotOptimize(result.ptr);
      // Makes the compiler assume that memory is read here, so the characters written to the
      // buffer count as needed.
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_ToCharsShortest)->Unit(benchmark::kMillisecond);

// Maps FILE, parses it as one JSON text and writes it compact to standard
// output in pieces. The tree holds its own strings, so the text is unmapped
// once parsed: at most the text and the tree are held at once, then the
// tree and one piece of output.
int rewrite(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) {
    std::cerr << "cannot read " << path << '\n';
    return 1;
  }
  auto size = static_cast<std::size_t>(info.st_size);
  // `mmap` refuses a length of 0, so an empty file is not mapped and the parser gets an empty
  // view. The mapping stays valid after the descriptor is closed.
  void* mapped = size == 0 ? nullptr : ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
  ::close(fd);
  if (mapped == MAP_FAILED) {
    std::cerr << "cannot map " << path << '\n';
    return 1;
  }
  auto value = parse(std::string_view(static_cast<const char*>(mapped), size));
  // Unmapped before the result is checked, so a parse error releases the text too.
  if (mapped != nullptr) ::munmap(mapped, size);
  if (!value.ok()) {
    std::cerr << value.error().message() << '\n';
    return 1;
  }
  std::string buffer;
  // The lambda passes each piece straight to standard output, so the whole output never has to be
  // held in memory.
  write_compact_chunks(*value, buffer, {1u << 20, [](std::string_view piece) {
                                          std::fwrite(piece.data(), 1, piece.size(), stdout);
                                        }});
  std::fputc('\n', stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-corpus") == 0) {
    // The temporary stream is destroyed at the end of the statement, which flushes and closes the
    // file before the return.
    std::ofstream(argv[2], std::ios::binary) << corpus();
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--write-document") == 0) {
    std::ofstream(argv[2], std::ios::binary) << make_document(document_bytes);
    return 0;
  }
  if (argc == 3 && std::strcmp(argv[1], "--rewrite") == 0) return rewrite(argv[2]);
  // Reached when none of the modes above matched, so other arguments go to Google Benchmark as its
  // own flags.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
