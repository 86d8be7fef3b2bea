/*
 * Checks how text is cut to a line limit and a byte limit, from the head or from the tail, and how
 * sizes and single long lines are put into words. A table drives the main test: each row builds an
 * input, both ends are cut under the same options, and one shared checker compares the whole
 * result. Two small generators build inputs long enough to pass the default limits of 2000 lines
 * and 51200 bytes. The remaining tests cover the JSON form, size text and single-line cutting.
 */
#include "agent/src/tools/truncate.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "base/src/json/write.hpp"
#include <string>

namespace zelto::tools {
namespace {

// Ends each line with LF, the last one too, so 2001 lines of "x" make 4002 bytes. Rows that expect
// 2000 of them cut the text to 3999 bytes, because the kept content has no final LF.
std::string repeat_lines(int count, const std::string& line) {
  std::string out;
  for (int i = 0; i < count; ++i) out += line + "\n";
  return out;
}

// Puts LF between the numbers only. 1 to 2001 has 6897 digits and 2000 separators, 8897 bytes; the
// caller's own final LF makes the 8898 that the table expects.
std::string numbered_lines(int from, int to) {
  std::string out;
  for (int i = from; i <= to; ++i) {
    if (i != from) out += '\n';
    out += std::to_string(i);
  }
  return out;
}

struct Expect {
  std::string content;
  bool truncated;
  // Empty when nothing was cut; otherwise the limit reported as the cause.
  std::optional<TruncatedBy> by;
  // The totals describe the input and the outputs describe what was kept. A final LF counts in
  // total_bytes but starts no further line: "a\nb\n" is 2 lines and 4 bytes.
  std::uint64_t total_lines, total_bytes, output_lines, output_bytes;
  // The first flag is expected where the tail keeps only part of a line, the second where the head
  // cannot fit even its first line and so gives nothing.
  bool last_line_partial = false, first_line_exceeds_limit = false;
};

struct TruncateCase {
  const char* name;
  std::function<std::string()> input;
  TruncationOptions options;
  Expect head, tail;
};

void check(const char* name, const char* side, const TruncationResult& got, const Expect& want,
           TruncationOptions options) {
  SCOPED_TRACE(std::string(name) + " / " + side);
  EXPECT_EQ(got.content, want.content);
  EXPECT_EQ(got.truncated, want.truncated);
  EXPECT_EQ(got.truncated_by, want.by);
  EXPECT_EQ(got.total_lines, want.total_lines);
  EXPECT_EQ(got.total_bytes, want.total_bytes);
  EXPECT_EQ(got.output_lines, want.output_lines);
  EXPECT_EQ(got.output_bytes, want.output_bytes);
  EXPECT_EQ(got.last_line_partial, want.last_line_partial);
  EXPECT_EQ(got.first_line_exceeds_limit, want.first_line_exceeds_limit);
  // The result must also report the limits in force, so an option left unset has to come back as
  // its default.
  EXPECT_EQ(got.max_lines, options.max_lines.value_or(2000));
  EXPECT_EQ(got.max_bytes, options.max_bytes.value_or(51200));
}

TEST(Truncate, HeadAndTailTable) {
  const std::string euro = "\xE2\x82\xAC";  // three bytes
  // When only the final LF is over the byte limit, the expected cause is Lines: "abc\n" with
  // max_bytes 3 gives "abc", one line of one. With max_bytes 0 the two ends differ: the head
  // reports 0 lines, the tail one partial line of 0 bytes.
  const TruncateCase cases[] = {
      {"two short lines fit", [] { return std::string("a\nb\n"); }, {},
       {"a\nb\n", false, {}, 2, 4, 2, 4}, {"a\nb\n", false, {}, 2, 4, 2, 4}},
      {"empty", [] { return std::string(); }, {}, {"", false, {}, 0, 0, 0, 0}, {"", false, {}, 0, 0, 0, 0}},
      {"2001 one-letter lines", [] { return repeat_lines(2001, "x"); }, {},
       {repeat_lines(2000, "x").substr(0, 3999), true, TruncatedBy::Lines, 2001, 4002, 2000, 3999},
       {repeat_lines(2000, "x").substr(0, 3999), true, TruncatedBy::Lines, 2001, 4002, 2000, 3999}},
      {"numbered 2001 lines keep different ends", [] { return numbered_lines(1, 2001) + "\n"; }, {},
       {numbered_lines(1, 2000), true, TruncatedBy::Lines, 2001, 8898, 2000, 8892},
       {numbered_lines(2, 2001), true, TruncatedBy::Lines, 2001, 8898, 2000, 8895}},
      {"one 60000-byte line", [] { return std::string(60000, 'a'); }, {},
       {"", true, TruncatedBy::Bytes, 1, 60000, 0, 0, false, true},
       {std::string(51200, 'a'), true, TruncatedBy::Bytes, 1, 60000, 1, 51200, true, false}},
      {"tail start inside a character",
       [&] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += euro;  // 60000 bytes; 51200 is not a multiple of 3
         return s;
       },
       {},
       {"", true, TruncatedBy::Bytes, 1, 60000, 0, 0, false, true},
       {[&] {
          // The largest whole number of characters that fits: 17066 * 3 = 51198, and the 2 bytes
          // left of 51200 cannot hold another. This lambda is called while the table is built,
          // unlike the input ones, which run in the loop.
          std::string s;
          for (int i = 0; i < 17066; ++i) s += euro;
          return s;
        }(),
        true, TruncatedBy::Bytes, 1, 60000, 1, 51198, true, false}},
      {"51201 bytes, the only LF last", [] { return std::string(51200, 'a') + "\n"; }, {},
       {std::string(51200, 'a'), true, TruncatedBy::Lines, 1, 51201, 1, 51200},
       {std::string(51200, 'a'), true, TruncatedBy::Lines, 1, 51201, 1, 51200}},
      {"max_lines 0", [] { return std::string("a\nb"); }, {.max_lines = 0},
       {"", true, TruncatedBy::Lines, 2, 3, 0, 0}, {"", true, TruncatedBy::Lines, 2, 3, 0, 0}},
      {"abc LF with max_bytes 3", [] { return std::string("abc\n"); }, {.max_bytes = 3},
       {"abc", true, TruncatedBy::Lines, 1, 4, 1, 3}, {"abc", true, TruncatedBy::Lines, 1, 4, 1, 3}},
      {"byte limit between lines", [] { return std::string("aaaa\nbb\ncc\ndddd"); }, {.max_bytes = 6},
       {"aaaa", true, TruncatedBy::Bytes, 4, 15, 1, 4}, {"dddd", true, TruncatedBy::Bytes, 4, 15, 1, 4}},
      {"line limit of 2", [] { return std::string("a\nb\nc\n"); }, {.max_lines = 2},
       {"a\nb", true, TruncatedBy::Lines, 3, 6, 2, 3}, {"b\nc", true, TruncatedBy::Lines, 3, 6, 2, 3}},
      {"tail max_bytes 0", [] { return std::string("abc"); }, {.max_bytes = 0},
       {"", true, TruncatedBy::Bytes, 1, 3, 0, 0, false, true}, {"", true, TruncatedBy::Bytes, 1, 3, 1, 0, true}},
      {"CR stays in its line", [] { return std::string("a\r\nb\r\nc\r\n"); }, {.max_lines = 1},
       {"a\r", true, TruncatedBy::Lines, 3, 9, 1, 2}, {"c\r", true, TruncatedBy::Lines, 3, 9, 1, 2}},
  };
  for (const auto& c : cases) {
    const std::string input = c.input();
    check(c.name, "head", truncate_head(input, c.options), c.head, c.options);
    check(c.name, "tail", truncate_tail(input, c.options), c.tail, c.options);
  }
}

TEST(Truncate, ToJsonWritesElevenMembersInByteOrder) {
  // Keeping 2 of 3 lines from the end drops "a\n", so 3 of the 5 bytes remain. Unset max_bytes
  // shows up in the JSON as 51200.
  TruncationResult cut = truncate_tail("a\nb\nc", {.max_lines = 2});
  EXPECT_EQ(json::write_compact(truncation_to_json(cut)),
            R"({"content":"b\nc","first_line_exceeds_limit":false,"last_line_partial":false,"max_bytes":51200,)"
            R"("max_lines":2,"output_bytes":3,"output_lines":2,"total_bytes":5,"total_lines":3,"truncated":true,)"
            R"("truncated_by":"lines"})");
  cut.truncated_by = TruncatedBy::Bytes;
  EXPECT_EQ(*truncation_to_json(cut).find("truncated_by"), json::Value("bytes"));
  // An uncut result still has the member, with null as its value, so a reader can rely on the key.
  EXPECT_TRUE(truncation_to_json(truncate_tail("x")).find("truncated_by")->is_null());
}

TEST(Truncate, FormatSize) {
  // The unit is chosen before rounding, so 1048575 stays in KB and prints as 1024.0KB. 1280 is
  // exactly 1.25 KB and is expected to round down to 1.2.
  struct SizeCase {
    std::uint64_t bytes;
    const char* text;
  } const cases[] = {
      {0, "0B"},           {512, "512B"},         {1023, "1023B"},        {1024, "1.0KB"},
      {1280, "1.2KB"},     {1536, "1.5KB"},       {51200, "50.0KB"},      {1048575, "1024.0KB"},
      {1048576, "1.0MB"},  {1572864, "1.5MB"},    {52428800, "50.0MB"},   {67108864, "64.0MB"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

TEST(Truncate, TruncateLine) {
  const std::string e_acute = "\xC3\xA9";
  struct LineCase {
    std::string text;
    // Counted in characters, not bytes, and without the added marker: three two-byte letters with
    // a max of 2 keep 4 bytes and then get the marker.
    std::size_t max;
    std::string out;
    bool cut;
  } const cases[] = {
      {std::string(500, 'a'), 500, std::string(500, 'a'), false},
      {std::string(501, 'a'), 500, std::string(500, 'a') + "... [truncated]", true},
      {e_acute + e_acute + e_acute, 2, e_acute + e_acute + "... [truncated]", true},
      {"", 0, "", false},
  };
  for (const auto& c : cases) {
    auto [out, cut] = truncate_line(c.text, c.max);
    EXPECT_EQ(out, c.out) << c.text.size();
    EXPECT_EQ(cut, c.cut) << c.text.size();
  }
}

}  // namespace
}  // namespace zelto::tools
