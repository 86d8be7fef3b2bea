/*
 * Checks the decoder that turns any bytes into valid UTF-8 by putting replacement characters where
 * the input is ill-formed. One table of bytes and expected texts serves both the one-shot function
 * and the streaming decoder, which must agree wherever the input is cut. A last test covers
 * measuring a prefix in characters, which treats invalid bytes differently.
 */
#include "agent/src/tools/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::tools {
namespace {

// Must stay above kCases, whose initializers use it: objects in one file are initialized in order.
const std::string R(kReplacementCharacter);

// Expected texts are python3's bytes.decode("utf-8", "replace").
struct Case {
  // A literal is split before a letter such as A because a hex escape would take it as another
  // digit. A cut-off but valid start is replaced once (F0 90 80), while ED A0 80 gives three,
  // since A0 may not follow ED.
  std::string bytes, decoded;
} const kCases[] = {
    {"abc", "abc"},
    {"\xE2\x82\xAC", "\xE2\x82\xAC"},
    {"\xE2\x82", R},
    {"\xE2\x82" "A", R + "A"},
    {"\x80\x80", R + R},
    {"\xF0\x90\x80", R},
    {"\xF0\x90\x80" "A", R + "A"},
    {"\xED\xA0\x80", R + R + R},      // an encoded surrogate
    {"\xC0\xAF", R + R},              // overlong
    {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
    {"\xFF", R},
    {"a\xF1\x80\x80\xE1\x80\xC2" "b\x80", "a" + R + R + R + "b" + R},
    {"", ""},
};

TEST(Utf8Lossy, ReplacesEachMaximalIllFormedSubpart) {
  for (const auto& c : kCases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << testing::PrintToString(c.bytes);
}

TEST(Utf8Lossy, StreamingDecodesAsTheWholeAtEverySplit) {
  for (const auto& c : kCases) {
    // Every way of cutting the input in three pieces.
    for (std::size_t a = 0; a <= c.bytes.size(); ++a) {
      // Starting b at a lets pieces be empty, so empty chunks are covered too.
      for (std::size_t b = a; b <= c.bytes.size(); ++b) {
        Utf8LossyDecoder decoder, counter;
        std::string out;
        const std::string_view view = c.bytes;
        for (auto piece : {view.substr(0, a), view.substr(a, b - a), view.substr(b)}) {
          decoder.decode(piece, out);
          counter.count(piece);
        }
        // An input ending inside a character, such as E2 82, can only be settled here, as more
        // bytes might have completed it.
        decoder.finish(out);
        counter.finish_count();
        EXPECT_EQ(out, c.decoded) << testing::PrintToString(c.bytes) << " split " << a << "," << b;
        EXPECT_EQ(decoder.decoded_bytes(), c.decoded.size());
        // Counting alone must give the size of the decoded text, replacements included, not of the
        // input.
        EXPECT_EQ(counter.decoded_bytes(), c.decoded.size());
      }
    }
  }
}

TEST(Utf8Lossy, PrefixBytesCountsInvalidBytesAsOneCharacterEach) {
  struct PrefixCase {
    std::string text;
    std::size_t count, bytes;
  } const cases[] = {
      {"a\xC3\xA9" "bcd", 2, 3},
      {"a\xC3\xA9" "bcd", 0, 0},
      {"abc", 10, 3},
      {"\xE1\x80" "A", 1, 1},  // E1 alone, then 80 alone
      {"\xE1\x80" "A", 2, 2},
      {"\xF0\x9F\x98\x80x", 1, 4},
  };
  // E1 80 is one replacement to the decoder but two characters here. A count past the end gives
  // the whole length.
  for (const auto& c : cases)
    EXPECT_EQ(utf8_prefix_bytes(c.text, c.count), c.bytes) << testing::PrintToString(c.text) << " " << c.count;
}

}  // namespace
}  // namespace zelto::tools
