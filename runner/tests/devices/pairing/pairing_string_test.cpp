/*
 * Checks the text form of a pairing string and the JSON form of a pairing state. Fixed tables pin
 * down single rules for writing, reading and percent-encoding. A run of random values then goes
 * through the encoder, the decoder and the whole build and parse path, and a Python script
 * computes the same encodings and decodings as an independent reference. The tests share no state
 * and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/src/http/query_values.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/devices/pairing/pairing_string.hpp"
#include "runner/src/devices/relay/relay_call.hpp"
#include "runner/src/state/pairing/pairing_state.hpp"

namespace zelto::pairing {
namespace {

TEST(PairingString, WritesEveryValueEncodedInFixedOrder) {
  EXPECT_EQ(build_pairing_string("http://127.0.0.1:8080/r x", "id-_~.", "\xC3\xA9", "n\n%41"),
            "zelto://pair?relay=http%3A%2F%2F127.0.0.1%3A8080%2Fr%20x&id=id-_~.&ek=%C3%A9&n=n%0A%2541&v=2");
  // Parsing also hands back the version that the builder added, so four inputs give five fields.
  const auto back = parse_pairing_string(build_pairing_string("http://r/", "I", "E", "N"));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, (PairingString{"http://r/", "I", "E", "N", "2"}));
}

TEST(PairingString, EncodingTableAndThePathSegmentShareIt) {
  const std::pair<std::string, std::string> table[] = {
      {"", ""},          {"\xC3\xA9", "%C3%A9"}, {":", "%3A"},       {"/", "%2F"},     {" ", "%20"},
      {"\n", "%0A"},     {"%41", "%2541"},       {"aZ09-._~", "aZ09-._~"}, {"\xFF", "%FF"}, {"\x1f", "%1F"},
  };
  for (const auto& [value, encoded] : table) EXPECT_EQ(http::percent_encode_component(value), encoded) << value;
  EXPECT_EQ(*relay::relay_path_segment("a b:c"), "a%20b%3Ac");
}

TEST(PairingString, ParserTable) {
  struct Case {
    std::string text;
    std::string n;  // expected `n`; empty with `error` set means a failure
    std::string error = {};
  };
  const std::string all = "relay=r&id=i&ek=e";
  const Case cases[] = {
      {" \t\n zelto://pair?" + all + "&n=x \r\n", "x"},
      {"\xE3\x80\x80zelto://pair?" + all + "&n=x\xE3\x80\x80", "x"},  // U+3000 around
      {"https://example.com/join/pair?" + all + "&n=x", "x"},
      {"zelto://pair?n=x&ek=e&id=i&relay=r", "x"},
      {"zelto://pair?" + all + "&v=9&zz=1&&n=x", "x"},
      {"zelto://pair?n=first&" + all + "&n=last", "last"},
      {"zelto://pair?" + all + "&n=", ""},
      {"zelto://pair?" + all + "&n", ""},
      {"zelto://pair?" + all + "&n=%2f%2F", "//"},
      {"zelto://pair?" + all + "&n=%zz", "%zz"},
      {"zelto://pair?" + all + "&n=a%", "a%"},
      {"zelto://pair?" + all + "&n=a%4", "a%4"},
      {"zelto://pair?" + all + "&n=a+b", "a+b"},
      {"zelto://pair?" + all + "&n=%FF", "\xEF\xBF\xBD"},
      {"zelto://pair?" + all + "&n=a=b", "a=b"},
      {"zelto://pair?" + all, "", "Pairing string is missing a field"},
      {"zelto://pair?" + all + "&%6E=x", "", "Pairing string is missing a field"},
      {"zelto://pair?" + all + "&N=x", "", "Pairing string is missing a field"},
      {"zelto://pair", "", "That is not a Zelto pairing string"},
      {"", "", "That is not a Zelto pairing string"},
      {"relay=r&id=i&ek=e&n=x", "", "That is not a Zelto pairing string"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse_pairing_string(c.text);
    // The error decides, not `n`: a key that is present with no value is a success with an empty
    // `n`.
    if (!c.error.empty()) {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
      continue;
    }
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
    EXPECT_EQ(parsed->n, c.n) << c.text;
    EXPECT_EQ(parsed->relay, "r") << c.text;
    EXPECT_EQ(parsed->ek, "e") << c.text;
  }
}

// Python's quote and strict-byte unquote are the reference for every value
// the string carries; decoding the encoding gives the text back.
TEST(PairingString, MatchesPythonsQuoteAndUnquote) {
  // The seed is fixed and the standard defines this generator's sequence, so a failure comes back
  // with the same inputs.
  std::mt19937 random(11);
  // Bytes are picked singly, so multi-byte characters often come out broken. There is no newline
  // among them, which lets one end each input line. The literal is split because `\x01f` would
  // read as one longer escape.
  const std::string alphabet = "aZ09-._~ +%/:?&=#\xC3\xA9\xE3\x80\x80\xFF\x01" "fFgG";
  std::string input;
  std::string ours;
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    const int length = static_cast<int>(random() % 14);
    for (int k = 0; k < length; ++k) text += alphabet[random() % alphabet.size()];
    input += text + "\n";
    const std::string encoded = http::percent_encode_component(text);
    // Decodes the raw text, not its encoding, to reach stray and half-finished escapes.
    const std::string decoded = http::percent_decode_component(text);
    ours += encoded + "\t" + decoded + "\n";
    std::string repaired;
    // A lone `\xFF` is encoded as `%FF` but decoded as U+FFFD, so the round trip gives the
    // repaired text.
    json::append_repaired_utf8(repaired, text);
    EXPECT_EQ(http::percent_decode_component(encoded), repaired);
    const auto parsed = parse_pairing_string(build_pairing_string(text, text, text, text));
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->n, repaired);
  }
  // `quote` leaves `/` alone by default, hence the explicit safe set. The slice drops just the
  // piece after the final newline, so empty inputs still get their line.
  const auto oracle = testing::run_python_oracle(R"(
import sys
from urllib.parse import quote, unquote_to_bytes
out = sys.stdout.buffer
for line in open(sys.argv[1], 'rb').read().split(b'\n')[:-1]:
    encoded = quote(line, safe='-._~')
    decoded = unquote_to_bytes(line).decode('utf-8', 'replace')
    out.write(encoded.encode() + b'\t' + decoded.encode('utf-8') + b'\n')
)",
                                                 input);
  ASSERT_TRUE(oracle.ok()) << oracle.error().message();
  EXPECT_EQ(ours, *oracle);
}

TEST(PairingState, JsonForms) {
  EXPECT_EQ(pairing_state_to_value(PairingWaiting{}), json::Value(json::Object{{"state", "waiting"}}));
  // A completed pairing carries the device's value whole, next to the state.
  const json::Value device = json::Object{{"id", "M"}, {"name", "Lab"}};
  EXPECT_EQ(pairing_state_to_value(PairingCompleted{device}),
            json::Value(json::Object{{"device", device}, {"state", "completed"}}));
  EXPECT_EQ(pairing_state_to_value(PairingFailed{"boom"}),
            json::Value(json::Object{{"error", "boom"}, {"state", "failed"}}));
}

}  // namespace
}  // namespace zelto::pairing
