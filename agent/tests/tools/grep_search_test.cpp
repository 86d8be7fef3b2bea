/*
 * Checks the windowed grep against a plain model that holds the whole file in memory. The model
 * decodes, splits and matches the content in one go; the windowed search then runs over the same
 * bytes with several window sizes, and its counts, flags and finished listing must agree. Two more
 * tests cover what windows change: how much of a very long line a regex sees, and how far a window
 * reads when the file's size is wrong or unknown. Contents are sized from the smallest window, so
 * that line ends, characters and matches fall at its edge.
 */
#include "agent/src/tools/grep_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/src/files/regular_file.hpp"
#include "agent/src/files/utf8_lossy.hpp"
#include "agent/src/tools/grep_window.hpp"
#include "agent/src/tools/grep_listing.hpp"
#include "agent/src/tools/search_output.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

using testing::TempFolder;

// Contents are built around this length to put a chosen byte at the edge of a window: W - 1 bytes
// and then "\r\n" leave the CR as the last byte of the first W bytes and the LF as the first byte
// after them.
constexpr std::size_t W = kGrepMinWindowBytes;

std::string times(std::string_view piece, std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += piece;
  return text;
}

// The search as a whole-file model: the text decoded and its line ends
// made "\n" at once, split into lines, each line matched, every group
// shown in full.
GrepFound whole_file_search(std::string_view bytes, const Regex& regex, std::uint64_t limit, std::uint64_t context) {
  GrepFound found;
  // A zero byte within the probe makes the file binary, and the result stays empty. A zero byte
  // further on is ordinary text, and the lines after it can still match.
  if (bytes.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos) return found;
  std::string text;
  // A CR before an LF is dropped and any other CR becomes a line feed, so "a\r\r\nb" turns into
  // "a\n\nb": three lines, the middle one empty.
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    if (bytes[at] == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') continue;
    text += bytes[at] == '\r' ? '\n' : bytes[at];
  }
  text = decode_utf8_lossy(text);
  std::vector<std::string> lines;
  // Stopping at the text's size means a final line feed opens no further line: "a\n\nb\n" gives
  // "a", "" and "b". Without a final line feed, find returns npos and the minimum ends the last
  // line at the text's end.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  std::vector<std::uint64_t> matches;
  for (std::uint64_t k = 1; k <= lines.size() && matches.size() < limit; ++k) {
    if (regex.search(lines[k - 1])) matches.push_back(k);
  }
  found.match_count = matches.size();
  // A file with exactly the limit's number of matches counts as having reached it, since the loop
  // stops without looking for one more.
  found.limit_reached = matches.size() >= limit;
  GrepListing listing(std::string::npos - 1);
  for (const std::uint64_t m : matches) {
    const std::uint64_t from = m > context ? m - context : 1;
    const std::uint64_t to = std::min<std::uint64_t>(m + context, lines.size());
    for (std::uint64_t k = from; k <= to; ++k) listing.add("f.txt", k, k == m, shown_line(lines[k - 1]));
  }
  found.lines_cut = listing.lines_cut();
  found.text = listing.take_text();
  return found;
}

TEST(GrepSearch, WindowsFindWhatTheWholeFileDoes) {
  struct Case {
    const char* name;
    std::string content;
    std::string pattern;
    std::uint64_t context = 0;
    std::uint64_t limit = 100;
  };
  // With its line feed this is W - 9 bytes, so the 12 bytes of "zz needle zz" after it run past
  // the first W bytes.
  const std::string filler = times("a", W - 10) + "\n";
  const std::string short_lines = [] {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "line " + std::to_string(i) + (i % 97 == 0 ? " needle" : "") + "\n";
    return text;
  }();
  // Each long line starts its needle one byte earlier than the one before. At d = 0 it begins at
  // offset 2 * W of its line, at d = 3 that offset splits it in half, and at d = 6 it ends there.
  const std::string needles_past_heads = [] {
    std::string text;
    for (std::size_t d = 0; d < 8; ++d) text += times("y", 2 * W - d) + "needle\n";
    return text + "needle\n";
  }();
  const std::vector<Case> cases = {
      {"a match split across windows", filler + "zz needle zz\nafter\n", "needle", 1},
      {"a regex over a line across windows", filler + "key = 42;\n", "^key = \\d+;$"},
      {"CR LF across a boundary", times("b", W - 1) + "\r\nneedle\r\n" + times("c", W - 2) + "\r\rneedle\r", "needle",
       2},
      {"a lone CR at a boundary", times("b", W - 1) + "\rneedle\n", "needle", 1},
      {"empty lines from line ends", "a\r\n\r\n\r\rb\n\n", "^$", 1},
      {"a line longer than the window", "x needle " + times("é", 3 * W) + "\nneedle two\n" + filler, "needle", 1},
      {"a literal past the head of a long line", "x " + times("é", 3 * W) + " needle\nafter\n", "needle", 1},
      {"literals across the pieces of long lines", needles_past_heads, "needle", 1},
      {"a long line as context", times("q", 5 * W) + "\nneedle\n" + times("r", 700) + "\n", "needle", 1},
      {"context across windows", short_lines, "needle", 3},
      {"context reaching back past the window", short_lines + short_lines, "needle", 600},
      {"overlapping groups", short_lines, "line 1\\d\\b", 2},
      {"context with the limit in a file", short_lines, "needle", 40, 3},
      {"the limit with no context", short_lines, "1", 0, 7},
      {"a binary byte after the first window", filler + filler + std::string("\0", 1) + "needle\n", "needle"},
      {"a zero byte past the probe", times(filler, 3) + std::string("\0", 1) + "needle\n", "needle"},
      {"an empty file", "", "^$"},
      {"no final line feed", filler + "needle", "needle", 1},
      {"invalid UTF-8 near a boundary", times("d", W - 3) + "\xC3\n\xE2\x82needle\xFF\n", "needle.", 1},
      {"many matches, a long line past the listing",
       times("match\n", 20000) + times("z", 600) + "\nmatch\n", "match", 2, 1'000'000},
      {"wide context over the whole file", short_lines + times("y", 900) + "\n", "needle", 1'000'000, 1'000'000},
  };
  TempFolder folder;
  for (const Case& c : cases) {
    const auto path = folder.write("f.txt", c.content);
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex) << c.name;
    const GrepFound expected = whole_file_search(c.content, *regex, c.limit, c.context);
    // Both texts go through the same finishing step before they are compared, so the check is on
    // the listing as it would be shown, cut included.
    const SearchListing expected_listing = finish_listing(expected.text, {});
    // The first three sizes move the boundaries by a few bytes, the larger ones change how many
    // windows the content takes. The expected result is the same for all of them.
    for (const std::size_t window : {W, W + 1, W + 7, 3 * W / 2, 5 * W, kGrepWindowBytes}) {
      const GrepQuery query{.root = path,
                            .regex = *regex,
                            .needle = grep_needle(c.pattern, false, false),
                            .limit = c.limit,
                            .context = c.context,
                            .window_bytes = window};
      auto found = grep_search(query, CancellationToken());
      ASSERT_TRUE(found) << c.name;
      const std::string label = std::string(c.name) + ", window " + std::to_string(window);
      EXPECT_EQ(found->match_count, expected.match_count) << label;
      EXPECT_EQ(found->limit_reached, expected.limit_reached) << label;
      EXPECT_EQ(found->lines_cut, expected.lines_cut) << label;
      const SearchListing listing = finish_listing(found->text, {});
      EXPECT_EQ(listing.cut, expected_listing.cut) << label;
      EXPECT_EQ(listing.body, expected_listing.body) << label;
    }
  }
}

// A regex sees the first window of a line longer than the window, where a
// literal sees all of it.
TEST(GrepSearch, ARegexSeesTheHeadOfALineLongerThanTheWindow) {
  TempFolder folder;
  const auto path = folder.write("f.txt", times("z", 3 * W) + " needle\nneedle\n");
  struct Case {
    std::string pattern;
    std::uint64_t matches;
  };
  // "needle$" misses the first line, whose needle comes after 3 * W other bytes, and finds the
  // second. The plain word is a literal and finds both, and "^z+" needs no more than the head.
  for (const Case& c : {Case{"needle$", 1}, Case{"needle", 2}, Case{"^z+", 1}}) {
    auto regex = Regex::compile(c.pattern);
    ASSERT_TRUE(regex);
    const GrepQuery query{
        .root = path, .regex = *regex, .needle = grep_needle(c.pattern, false, false), .limit = 10, .window_bytes = W};
    auto found = grep_search(query, CancellationToken());
    ASSERT_TRUE(found);
    EXPECT_EQ(found->match_count, c.matches) << c.pattern;
  }
}

// A window knows the file's end from the size it had when opened, so it
// reads no more than that; a size that says nothing (0, as /proc's files
// report) or one the file shrank below still reads to what the file holds.
TEST(GrepWindow, ReadsTheFileAsItWasOpened) {
  const std::string line = times("w", 63) + "\n";
  const std::string content = times(line, 3 * W / line.size());
  TempFolder folder;
  const auto path = folder.write("f.txt", content);
  struct Case {
    const char* name;
    std::uint64_t size;
    std::size_t read;  // the bytes the windows hold, one after the other
  };
  // Given size W, reading stops after W bytes although the file holds about three times that.
  // Given twice the real size, it stops where the file does.
  for (const Case& c : {Case{"unknown", 0, content.size()}, Case{"as it is", content.size(), content.size()},
                        Case{"grown since", W, W}, Case{"shrunk since", 2 * content.size(), content.size()}}) {
    auto fd = open_regular_file(path);
    ASSERT_TRUE(fd) << c.name;
    GrepWindowBuffer buffer(W);
    GrepWindow window(fd->get(), buffer, c.size);
    // Joining the windows shows that no byte is lost or repeated between them. The content is
    // ASCII with plain line feeds, so decoding and line ends change nothing.
    std::string seen;
    while (window.next()) seen += window.text();
    EXPECT_EQ(seen, content.substr(0, c.read)) << c.name;
  }
}

}  // namespace
}  // namespace zelto::tools
