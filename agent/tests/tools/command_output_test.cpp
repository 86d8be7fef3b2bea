/*
 * Feeds the same command output to CommandOutput in chunks and to a reference that sees the whole
 * buffer, and requires both to agree on the tail cut, the structured text and the saved file. The
 * collector gets a callback that opens its output file, and the tests record the opened path there
 * so they can compare it with the one finish() reports. Later tests pin down the size cap of that
 * file, its removal when no report names it, a file that cannot be opened, and the wording of the
 * omission notice.
 */
#include "agent/src/tools/command_output.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "agent/tests/support/tool_test_support.hpp"

namespace zelto::tools {
namespace {

// The whole-buffer algorithm the bounded collector must agree with.
struct Reference {
  TruncationResult cut;
  OmittedMiddle structured;
};

// Keeps output of up to 1 MiB whole, otherwise the first and last 512 KiB with a notice between
// them. Both cut points move into the gap when they land on a continuation byte, so neither half
// starts or ends inside a valid character. If a four-byte character has its first byte just before
// each cut, the head gives up 1 byte and the tail 3, so an output of 1 MiB + 1000 bytes reports
// 1004 omitted. The count is in raw bytes, before decoding.
OmittedMiddle omit_middle(std::string_view output) {
  const std::size_t half = 524288;
  if (output.size() <= 1048576) return {decode_utf8_lossy(output), false};
  auto continuation = [&](std::size_t i) { return (static_cast<unsigned char>(output[i]) & 0xC0) == 0x80; };
  std::size_t head = half;
  while (head > 0 && continuation(head)) --head;
  std::size_t tail = output.size() - half;
  while (tail < output.size() && continuation(tail)) ++tail;
  return {decode_utf8_lossy(output.substr(0, head)) + "\n\n[... " + std::to_string(tail - head) +
              " bytes omitted ...]\n\n" + decode_utf8_lossy(output.substr(tail)),
          true};
}

// The order differs on purpose: the tail cut works on decoded text, where an invalid byte may have
// grown into a longer replacement, while the middle is cut from raw bytes and each half is decoded
// afterwards.
Reference reference(std::string_view output) {
  return {truncate_tail(decode_utf8_lossy(output)), omit_middle(output)};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Random output: ASCII words, line feeds, two- to four-byte characters
// and invalid bytes, with multi-byte characters and invalid bytes put across
// every position named in `edges`.
std::string generate(std::size_t size, std::uint32_t seed, double newline_rate, std::vector<std::size_t> edges) {
  // A fixed seed gives the same bytes on each run, so a failing case can be reproduced.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> unit(0, 1);
  const std::string pieces[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xFF", "\x80", "\xE2\x82", "\xF0\x9F"};
  std::string out;
  // The last piece may overshoot `size` by up to three bytes; the resize below trims that, which
  // can leave a split character at the end.
  out.reserve(size + 8);
  while (out.size() < size) {
    const double r = unit(rng);
    // With a rate of 0 this branch is not taken, so the output is one long line; with 0.02 about
    // one piece in fifty is a line feed. About 5% are multi-byte or invalid pieces in both cases.
    if (r < newline_rate) {
      out += '\n';
    } else if (r < newline_rate + 0.05) {
      out += pieces[rng() % std::size(pieces)];
    } else {
      out += static_cast<char>('a' + rng() % 26);
    }
  }
  out.resize(size);
  for (std::size_t edge : edges) {
    // A four-byte character that the edge splits after its first byte.
    if (edge >= 1 && edge + 3 <= out.size()) out.replace(edge - 1, 4, "\xF0\x9F\x98\x80");
  }
  return out;
}

struct Case {
  const char* name;
  std::string output;
};

std::vector<Case> cases() {
  const std::size_t M = kWholeOutputLimit, H = kOutputHalf;
  std::vector<Case> all;
  auto add = [&all](const char* name, std::string output) {
    all.emplace_back();
    all.back().name = name;
    all.back().output = std::move(output);
  };
  auto repeated = [](std::size_t n, char c, std::string_view end) {
    std::string s(n, c);
    s.append(end);
    return s;
  };
  add("empty", "");
  add("small", "hello\nworld\n");
  // 1999 line feeds and the final x make 2000 lines, and the next case has one more, so the pair
  // sits on both sides of the line limit. The 51200 and 51201 byte cases do the same for the byte
  // limit.
  add("2000 lines", repeated(1999, '\n', "x"));
  add("2001 lines", repeated(2000, '\n', "x"));
  add("51200 bytes", repeated(51200, 'a', ""));
  add("51201 bytes", repeated(51201, 'a', ""));
  // Ends with two bytes of a three-byte character, which cannot be settled until it is known that
  // no more bytes follow.
  add("51199 bytes and a split character", repeated(51199, 'a', "\xE2\x82"));
  for (std::size_t size : {M - 1, M, M + 1, M + 3, 2 * M, 2 * M + 12345}) {
    for (double rate : {0.0, 0.02}) {
      for (std::uint32_t seed : {1u, 2u}) {
        // The cut points of the head, of the tail and of the 51200-byte tail cut. The size checks
        // keep the unsigned subtraction from wrapping, and generate() skips the 0 they yield.
        const std::vector<std::size_t> edges = {H, size > H ? size - H : 0, size > 51200 ? size - 51200 : 0};
        add("generated", generate(size, seed * 1000 + static_cast<std::uint32_t>(size), rate, edges));
      }
    }
  }
  // Continuation bytes right at both cut points of the structured output.
  std::string runs(2 * M, 'x');
  // Ten continuation bytes lie across each cut, five on either side. With H as `half`, omit_middle
  // moves the head back to H - 6, where it meets an x, and the tail forward by 5.
  std::fill_n(runs.begin() + H - 5, 10, '\x80');
  std::fill_n(runs.end() - H - 5, 10, '\x80');
  add("continuation runs at the cut points", std::move(runs));
  return all;
}

TEST(CommandOutput, AgreesWithTheWholeBufferCut) {
  testing::ScopedTmpdir tmpdir;
  int file_number = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(std::string(c.name) + " of " + std::to_string(c.output.size()) + " bytes");
    const Reference want = reference(c.output);
    // Stays empty unless the collector calls the opener, so comparing it with the reported path
    // also shows that no file was opened for output that was not cut.
    std::optional<std::string> opened;
    CommandOutput output([&]() -> Result<OutputFile> {
      auto file = OutputFile::create("zelto-test-output-" + std::to_string(::getpid()) + "-" +
                                     std::to_string(file_number++));
      if (file) opened = file->path();
      return file;
    });
    // Chunks of varied sizes, as reads deliver them.
    std::mt19937 rng(static_cast<std::uint32_t>(c.output.size()));
    std::size_t at = 0, checks = 0;
    while (at < c.output.size()) {
      const std::size_t n = std::min<std::size_t>(1 + rng() % 20000, c.output.size() - at);
      output.append(std::string_view(c.output).substr(at, n));
      at += n;
      // Each check cuts the whole prefix again, which is costly, so it runs on the first chunk and
      // then on every fortieth.
      if (checks++ % 40 == 0) {
        ASSERT_EQ(output.progress_text(), truncate_tail(decode_utf8_lossy(c.output.substr(0, at))).content);
      }
    }
    const CommandOutput::Report got = output.finish();
    EXPECT_EQ(got.cut, want.cut);
    EXPECT_EQ(got.structured.text, want.structured.text);
    EXPECT_EQ(got.structured.truncated, want.structured.truncated);
    EXPECT_EQ(got.full_output_path.has_value(), want.cut.truncated);
    EXPECT_EQ(got.full_output_path, opened);
    if (opened) {
      // Comparing inside EXPECT_TRUE keeps a mismatch from printing megabytes of output.
      EXPECT_TRUE(read_file(*opened) == c.output) << "the full-output file holds the raw bytes";
      ::unlink(opened->c_str());
    }
  }
}

// The file keeps the output up to the cap and the notice; a file no report
// named (the output was dropped unfinished) is removed.
TEST(CommandOutput, FileStopsAt64MiBAndAnUnnamedFileGoes) {
  testing::ScopedTmpdir tmpdir;
  std::optional<std::string> opened;
  auto open = [&]() -> Result<OutputFile> {
    auto file = OutputFile::create("zelto-cap");
    if (file) opened = file->path();
    return file;
  };
  {
    CommandOutput output(open);
    const std::string chunk(1 << 20, 'y');
    // 65 chunks of 1 MiB go one past the cap, so the last one must not reach the file.
    for (int i = 0; i < 65; ++i) output.append(chunk);
    const auto report = output.finish();
    ASSERT_TRUE(report.full_output_path);
    const std::string notice = "\n[Zelto stopped saving this output at 64.0MB.]\n";
    EXPECT_EQ(std::filesystem::file_size(*report.full_output_path), CappedWriter::kCap + notice.size());
    std::ifstream in(*report.full_output_path, std::ios::binary);
    // Starts at the last saved byte, so the text read back shows that the notice follows the
    // output directly.
    in.seekg(static_cast<std::streamoff>(CappedWriter::kCap) - 1);
    std::string end(notice.size() + 1, '\0');
    in.read(end.data(), static_cast<std::streamsize>(end.size()));
    EXPECT_EQ(end, "y" + notice);
  }
  EXPECT_TRUE(std::filesystem::exists(*opened)) << "a named file stays for the model to read";
  std::filesystem::remove(*opened);

  opened.reset();
  {
    CommandOutput output(open);
    // 3000 line feeds pass the 2000-line limit, so the file is already open before finish() is
    // called. Leaving the block without that call is what makes the output unfinished.
    output.append(std::string(3000, '\n'));
    ASSERT_TRUE(opened);
    EXPECT_TRUE(std::filesystem::exists(*opened));
  }
  EXPECT_FALSE(std::filesystem::exists(*opened));
  EXPECT_TRUE(std::filesystem::is_empty(tmpdir.folder().path()));
}

TEST(CommandOutput, UnwritableFileIsNotNamed) {
  CommandOutput output([]() -> Result<OutputFile> { return fail("Permission denied"); });
  output.append(std::string(3000, '\n'));
  const auto report = output.finish();
  // Failing to open the file costs the report its path, not the cut itself.
  EXPECT_TRUE(report.cut.truncated);
  EXPECT_EQ(report.full_output_path, std::nullopt);
}

TEST(CommandOutput, OmissionNotice) {
  CommandOutput output([]() -> Result<OutputFile> { return fail("not needed"); });
  // All bytes are ASCII, so the cuts do not move and the gap is exactly the 1000 m's.
  output.append(std::string(kOutputHalf, 'h'));
  output.append(std::string(1000, 'm'));
  output.append(std::string(kOutputHalf, 't'));
  const auto report = output.finish();
  EXPECT_TRUE(report.structured.truncated);
  std::string expected(kOutputHalf, 'h');
  expected.append("\n\n[... 1000 bytes omitted ...]\n\n").append(kOutputHalf, 't');
  EXPECT_TRUE(report.structured.text == expected);
}

}  // namespace
}  // namespace zelto::tools
