/*
 * Checks percent-encoding and lenient decoding of query values, and the splitting and building of
 * whole queries. Fixed tables pin down the edge cases, then generated texts are run through both
 * our functions and Python's, and the two outputs must match byte for byte. Encoding is strict and
 * works byte by byte, while decoding accepts damaged input and never rejects it.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "base/src/http/query_values.hpp"
#include "base/tests/support/python_oracle.hpp"

namespace zelto::http {
namespace {

TEST(QueryValues, EncodeAndDecodeTable) {
  // Only letters, digits and -._~ stay as they are, and the hex digits are upper case. A percent
  // sign is always escaped, even when it already looks like an escape, so %41 becomes %2541 and
  // decodes back to %41. A plus must become %2B, or decoding would read it as a space.
  const std::pair<std::string, std::string> encoded[] = {
      {"openid profile", "openid%20profile"},
      {"http://127.0.0.1:5000/callback", "http%3A%2F%2F127.0.0.1%3A5000%2Fcallback"},
      {"-._~", "-._~"},
      {"\xC3\xA9", "%C3%A9"},
      {"", ""},
      {"%41", "%2541"},
      {"a+b", "a%2Bb"},
  };
  for (const auto& [value, expected] : encoded) EXPECT_EQ(percent_encode_component(value), expected) << value;

  // A percent sign without two hex digits after it stays as text. In %%41 the first one is
  // followed by %4, so it is kept, and the scan goes on to read %41 as A, giving %A. The byte FF
  // is not valid UTF-8 and turns into U+FFFD.
  const std::pair<std::string, std::string> decoded[] = {
      {"a+b", "a b"},     {"%41%2f", "A/"},           {"100%", "100%"},     {"%zz1", "%zz1"},
      {"%C3%A9", "\xC3\xA9"}, {"%FF", "\xEF\xBF\xBD"}, {"%4", "%4"},         {"%%41", "%A"},
  };
  for (const auto& [raw, expected] : decoded) EXPECT_EQ(decode_query_value(raw), expected) << raw;
}

TEST(QueryValues, QueriesSplitAsBrowsersSendThem) {
  // Only the first question mark separates path and query; a later one belongs to the value.
  EXPECT_EQ(split_target_query("/callback?code=C&state=S?x"), "code=C&state=S?x");
  EXPECT_EQ(split_target_query("/callback"), "");
  // A name without an equals sign gets an empty value, an empty name is kept, and repeated names
  // stay separate entries in their order of arrival.
  const auto pairs = parse_query("code=a%20b&flag&state=&=v&code=2");
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& pair : pairs) got.emplace_back(std::string(pair.name), pair.value);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"code", "a b"}, {"flag", ""}, {"state", ""}, {"", "v"}, {"code", "2"}}));
  EXPECT_EQ(url_with_query("https://h/a", {{"scope", "x y"}, {"state", "s/1"}}), "https://h/a?scope=x%20y&state=s%2F1");
}

// Python's own quoting and lenient unquoting agree with ours on generated
// texts of every byte.
TEST(QueryValues, MatchPythonsQuoteAndUnquotePlus) {
  // The fixed seed gives the same texts in every run, so a mismatch can be reproduced.
  std::mt19937 random(7);
  // Percent signs and hex digits are mixed in so that whole and broken escapes both turn up. The
  // two bytes of an accented letter are drawn separately, which also yields cut UTF-8 sequences.
  const std::string alphabet = "aZ09-._~ +%/:?&=\xC3\xA9\xFF\x01zF";
  std::string input;
  std::string ours;
  for (int i = 0; i < 400; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 12);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    // A newline ends each text in the input file, so a text holding one would be read by the
    // script as two.
    if (text.find('\n') != std::string::npos) continue;
    input += text + "\n";
    ours += percent_encode_component(text) + "\t" + decode_query_value(text) + "\n";
  }
  // The script unquotes as Latin-1, where each character is one byte, and only then decodes the
  // bytes as UTF-8. Raw and escaped bytes can thus join into one character: a raw C3 followed by
  // %a9 gives é. The last piece of the split is dropped because the input ends in a newline.
  const auto oracle = testing::run_python_oracle(R"(
import sys
from urllib.parse import quote, unquote_plus
out = sys.stdout.buffer
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    text = line.decode('latin-1')
    raw = line
    encoded = quote(raw, safe='-._~')
    decoded = unquote_plus(text, encoding='latin-1')
    decoded = decoded.encode('latin-1').decode('utf-8', errors='replace')
    out.write(encoded.encode() + b'\t' + decoded.encode('utf-8') + b'\n')
)",
                                                 input);
  ASSERT_TRUE(oracle.ok()) << oracle.error().message();
  // The outputs are compared whole, not row by row, because a decoded %0a puts a newline inside a
  // row.
  EXPECT_EQ(ours, *oracle);
}

}  // namespace
}  // namespace zelto::http
