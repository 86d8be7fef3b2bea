/*
 * Feeds event stream bytes to SseReader in chosen chunks and compares the events that come out.
 * push() returns the events its chunk completed and the reader keeps an unfinished block for the
 * next push, so the places where a body is split must not matter. The helpers copy the events of
 * one push before the next is made. A default reader leaves out id and retry, which SseFields::all
 * adds, and a block past kMaxEventBytes stops the reader for good.
 */
#include "base/src/sse/sse_reader.hpp"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zelto::sse {

// Found by GoogleTest through the event's namespace, so failures print events.
void PrintTo(const SseEvent& event, std::ostream* out) {
  *out << "{data: \"" << event.data << "\"";
  // Fields that are not set are left out, so an id that is set but empty prints as id: "" and can
  // be told from no id.
  if (event.event) *out << ", event: \"" << *event.event << "\"";
  if (event.id) *out << ", id: \"" << *event.id << "\"";
  if (event.retry) *out << ", retry: " << *event.retry;
  *out << "}";
}

namespace {

SseEvent data(std::string text) { return SseEvent{std::move(text), std::nullopt}; }
SseEvent named(std::string name, std::string text = "") { return SseEvent{std::move(text), std::move(name)}; }

// The events of one push, copied out of the reader.
std::vector<SseEvent> owned(std::span<const SseEvent> events) { return {events.begin(), events.end()}; }

// One reader takes all chunks in order. A block still open after the last chunk gives no event, as
// nothing tells the reader that the stream ended.
std::vector<SseEvent> read_in_chunks(const std::vector<std::string>& chunks) {
  SseReader reader;
  std::vector<SseEvent> events;
  for (const auto& chunk : chunks)
    for (const auto& event : reader.push(chunk)) events.push_back(event);
  return events;
}

TEST(SseReader, ReadsBlocksByTheRulesOfTheStream) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<SseEvent> events;
  };
  // A block ends at LF LF or CR LF CR LF. LF CR LF is neither, so "data: a" and "data: b" stay in
  // one block and give "a\nb". A character may be split over chunks: C3 and then A9 give one
  // character, while the cut-off F0 9F 98 becomes a single U+FFFD. The literals are broken after
  // \xFF because the b would be read as another hex digit.
  const Case cases[] = {
      {"two data lines join with LF", {"data: a\ndata: b\n\n"}, {data("a\nb")}},
      {"no space after the colon", {"data:x\n\n"}, {data("x")}},
      {"one of two leading spaces is kept", {"data:  x\n\n"}, {data(" x")}},
      {"a field without colon has an empty value", {"data\n\n"}, {data("")}},
      {"comments alone give nothing", {": hello\n:again\n\n"}, {}},
      {"an event name alone", {"event: ping\n\n"}, {named("ping")}},
      {"the last event line wins", {"event: a\nevent: b\ndata: x\n\n"}, {named("b", "x")}},
      {"id and retry alone give nothing", {"id: 7\nretry: 100\n\n"}, {}},
      {"unknown fields are ignored", {"data: x\nfoo: bar\nid: 1\n\n"}, {data("x")}},
      {"CR LF line ends", {"event: e\r\ndata: a\r\ndata: b\r\n\r\n"}, {named("e", "a\nb")}},
      {"a lone CR ends nothing", {"data: a\r\rdata: b\n\n"}, {data("a\r\rdata: b")}},
      {"LF then CR LF is no separator", {"data: a\n\r\ndata: b\n\n"}, {data("a\nb")}},
      {"a split inside CR LF CR LF", {"data: a\r\n\r", "\n"}, {data("a")}},
      {"split after the first CR", {"data: a\r", "\n\r\ndata: b\n\n"}, {data("a"), data("b")}},
      {"a split between LF and LF", {"data: a\n", "\n"}, {data("a")}},
      {"a block's lines come in separate chunks", {"event: e\n", "data: a\nda", "ta: b\n\ndata: c\n\n"},
       {named("e", "a\nb"), data("c")}},
      {"a split inside a multi-byte character", {"data: caf\xC3", "\xA9\n\n"}, {data("caf\xC3\xA9")}},
      {"invalid UTF-8 becomes U+FFFD", {"data: a\xFF" "b\xF0\x9F\x98\n\n"}, {data("a\xEF\xBF\xBD" "b\xEF\xBF\xBD")}},
      {"a tail without a blank line is dropped", {"data: a\n\ndata: b\n"}, {data("a")}},
      {"several events in one chunk", {"data: 1\n\ndata: 2\n\nevent: x\ndata: 3\n\n"}, {data("1"), data("2"), named("x", "3")}},
      {"empty lines between blocks", {"data: 1\n\n\n\ndata: 2\n\n"}, {data("1"), data("2")}},
      {"CR LF CR LF found before a later LF LF", {"data: a\r\n\r\ndata: b\n\n"}, {data("a"), data("b")}},
      {"a name does not carry over to a later event", {"event: a\ndata: 1\n\n", "data: 2\n\n"}, {named("a", "1"), data("2")}},
      {"a data line does not carry over either", {"data: long text\n\n", "event: e\n\n"}, {data("long text"), named("e")}},
      {"one invalid block among valid ones", {"data: ok\n\ndata: \xFF\n\ndata: fine\n\n"},
       {data("ok"), data("\xEF\xBF\xBD"), data("fine")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_in_chunks(c.chunks), c.events);
  }
}

TEST(SseReader, AnEventComesOutOnceAfterTheChunkThatCompletesIt) {
  SseReader reader;
  EXPECT_TRUE(reader.push("data: he").empty());
  EXPECT_TRUE(reader.push("llo\r\n").empty());
  EXPECT_TRUE(reader.push("\r").empty());
  EXPECT_EQ(owned(reader.push("\ndata: x")), std::vector<SseEvent>{data("hello")});
  // The 7 bytes of "data: x"; those of the finished event no longer count.
  EXPECT_EQ(reader.buffered(), 7u);
}

TEST(SseReader, AnySplitOfABodyGivesTheSameEvents) {
  const std::string body =
      "event: message_start\r\ndata: {\"a\":1}\r\n\r\n: comment\n\nevent: ping\ndata: \xE2\x80\x9Cq\xE2\x80\x9D\n\n"
      "data: one\ndata: two\r\n\r\nid: 3\n\ndata: \xFF\xFE\n\ndata: last\n\n";
  const auto whole = read_in_chunks({body});
  // The body has seven blocks, but the comment and the id alone give no event.
  ASSERT_EQ(whole.size(), 5u);
  std::vector<std::string> bytes;
  for (char c : body) bytes.emplace_back(1, c);
  EXPECT_EQ(read_in_chunks(bytes), whole);
  // A fixed seed, so that a round that failed comes again on the next run.
  std::mt19937 random(20240501);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> chunks;
    for (std::size_t at = 0; at < body.size();) {
      // A size of 0 pushes an empty chunk, which must change nothing; substr() cuts the last chunk
      // at the body's end.
      const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 12)(random);
      chunks.push_back(body.substr(at, size));
      at += size;
    }
    EXPECT_EQ(read_in_chunks(chunks), whole) << "round " << round;
  }
}

TEST(SseReader, AReaderOfAllFieldsGivesIdsAndRetries) {
  using namespace std::string_literals;
  struct Case {
    std::string body;
    std::vector<SseEvent> all;       // SseFields::all
    std::vector<SseEvent> standard;  // the default reader
  };
  // A retry that is not all digits, such as 1.5 or -1, is ignored, and so is an id holding a NUL.
  // A bare "id" line sets an empty id. With all fields an id and a retry are enough for an event
  // with empty data. The s suffix keeps the bytes after the NUL.
  const Case cases[] = {
      {"id: 7\r\nretry: 250\r\ndata: x\r\n\r\n", {SseEvent{"x", std::nullopt, "7", 250}}, {data("x")}},
      {"id: e1\nretry: 50\n\n", {SseEvent{"", std::nullopt, "e1", 50}}, {}},
      {"retry: 1.5\ndata: y\n\n", {data("y")}, {data("y")}},
      {"retry: -1\nid\ndata: z\n\n", {SseEvent{"z", std::nullopt, "", std::nullopt}}, {data("z")}},
      {"id: a\0b\ndata: w\n\n"s, {data("w")}, {data("w")}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    SseReader all(SseFields::all);
    EXPECT_EQ(owned(all.push(c.body)), c.all);
    SseReader standard;
    EXPECT_EQ(owned(standard.push(c.body)), c.standard);
  }
}

TEST(SseReader, ABlockPastTheLimitOverflowsTheReader) {
  const std::size_t limit = SseReader::kMaxEventBytes;
  struct Case {
    const char* name;
    std::size_t data_bytes;  // after "data: "
    bool ended;              // the separator comes in the same chunk
    bool overflows;
  };
  // The block also holds the 6 bytes of "data: ". With limit - 8 bytes of data and the two LFs it
  // comes to exactly the limit; the other rows are past it before any separator arrives.
  const Case cases[] = {
      {"just under the limit, ended", limit - 8, true, false},
      {"one past the limit, ended", limit, true, true},
      {"past the limit, still open", limit + 1, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SseReader reader;
    // These 13 bytes must not count towards the next block, or the row that just fits would
    // overflow.
    EXPECT_EQ(owned(reader.push("data: small\n\n")), std::vector<SseEvent>{data("small")});
    // Fed in pieces, as a connection hands it over.
    const std::string piece(64 * 1024, 'x');
    std::vector<SseEvent> events;
    reader.push("data: ");
    // The last piece is cut to what is left: 70000 bytes would go in as 65536 and 4464.
    for (std::size_t fed = 0; fed < c.data_bytes; fed += piece.size())
      for (const auto& event : reader.push(std::string_view(piece).substr(0, std::min(piece.size(), c.data_bytes - fed))))
        events.push_back(event);
    // The separator comes with a second event behind it, so the row that fits gives two events and
    // an overflowed reader gives neither.
    if (c.ended)
      for (const auto& event : reader.push("\n\ndata: after\n\n")) events.push_back(event);
    EXPECT_EQ(reader.overflowed(), c.overflows);
    if (c.overflows) {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(reader.buffered(), 0u);
      // Overflow is final: even a small, complete event is not read afterwards.
      EXPECT_TRUE(reader.push("data: later\n\n").empty());
    } else {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].data.size(), c.data_bytes);
    }
  }
}

}  // namespace
}  // namespace zelto::sse
