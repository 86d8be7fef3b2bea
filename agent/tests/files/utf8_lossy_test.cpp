/*
 * Checks lossy UTF-8 decoding against one shared table, first for whole inputs and then for inputs
 * fed to Utf8LossyDecoder in pieces. The pieces must give the same text and byte count as the
 * whole, wherever a character is cut.
 */
#include "agent/src/files/utf8_lossy.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zelto::tools {
namespace {

// U+FFFD as UTF-8. It takes three bytes, so decoding can lengthen a text: the single byte FF
// becomes three.
const std::string R = "\xEF\xBF\xBD";

// Expected texts are python3's bytes.decode("utf-8", "replace").
struct Case {
  // R is defined above the table because both are initialised in the order of this file. Literals
  // such as "\x82" "A" are split because A would otherwise be read as another hex digit.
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
  for (const auto& c : kCases) EXPECT_EQ(decode_utf8_lossy(c.bytes), c.decoded) << ::testing::PrintToString(c.bytes);
}

TEST(Utf8Lossy, StreamingDecodesAsTheWholeAtEverySplit) {
  for (const auto& c : kCases) {
    // Every way of cutting the input in three pieces.
    for (std::size_t a = 0; a <= c.bytes.size(); ++a) {
      // Starting b at a lets pieces be empty, which must leave the decoder's pending bytes alone.
      for (std::size_t b = a; b <= c.bytes.size(); ++b) {
        Utf8LossyDecoder decoder, counter;
        std::string out;
        const std::string_view view = c.bytes;
        for (auto piece : {view.substr(0, a), view.substr(a, b - a), view.substr(b)}) {
          decoder.decode(piece, out);
          counter.count(piece);
        }
        // An input that ends inside a character, such as E2 82, gets its replacement only here, as
        // more bytes could still have completed it.
        decoder.finish(out);
        counter.finish_count();
        EXPECT_EQ(out, c.decoded) << ::testing::PrintToString(c.bytes) << " split " << a << "," << b;
        EXPECT_EQ(decoder.decoded_bytes(), c.decoded.size());
        EXPECT_EQ(counter.decoded_bytes(), c.decoded.size());
      }
    }
  }
}

}  // namespace
}  // namespace zelto::tools
