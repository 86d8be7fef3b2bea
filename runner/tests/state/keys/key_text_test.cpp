/*
 * Checks the text form of keys, unpadded base64url, and the test of whether 32 bytes name a point
 * on the Edwards curve. Decoding reports the first fault it meets in a fixed order: a bad symbol,
 * an impossible length, stray bits in the last symbol, then a size other than 32 bytes. Reading a
 * verifying key adds the point check after those. That check is compared with plain integer
 * arithmetic in Python on two thousand seeded values.
 */
#include "runner/src/state/keys/key_text.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::keys {
namespace {

using testing::from_hex;
using testing::to_hex;

// Distinct bytes that wrap past 255: i = 28 gives 253 and i = 29 gives 262, kept as 6.
std::array<std::uint8_t, 32> counting_key() {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 9 + 1);
  return key;
}

TEST(KeyText, Decode32Table) {
  const std::string key = encode_base64url(counting_key());
  ASSERT_EQ(key.size(), 43u);
  // A key whose text holds "-" or "_", so the wrong alphabet shows.
  std::array<std::uint8_t, 32> bits{};
  // 0xfb is 11111011, so the first six bits are 62, written "-" in this alphabet, and the next six
  // are 63, written "_".
  bits.fill(0xfb);
  const std::string dashed = encode_base64url(bits);
  const std::size_t first_dash = dashed.find('-');
  ASSERT_NE(first_dash, std::string::npos);
  std::string plussed = dashed;
  // "+" stands for 62 in the standard alphabet, so a decoder that accepted both alphabets would
  // let this through.
  plussed[first_dash] = '+';
  std::string inner_equals = key;
  // Padding counts only at the end; an "=" inside the text is an ordinary bad symbol.
  inner_equals[10] = '=';
  std::string last_bits = key;
  last_bits[42] = 'B';  // the last symbol's two unused bits must be zero; 'B' sets one
  struct Case {
    std::string text;
    std::string error;  // empty: decodes to the key's bytes
  };
  // The message names the symbol by its decimal code, 66 for "B".
  const std::string last_symbol = std::to_string(static_cast<unsigned char>('B'));
  // 41 symbols leave one over after groups of four, and its six bits cannot fill a byte. 42
  // symbols give 31 bytes and 44 give 33, so those decode and then fail on size, as the empty text
  // does.
  const Case cases[] = {
      {key, ""},
      {key + "=", ""},
      {key + "==", ""},
      {key + "===", ""},
      {key + " ", "Invalid symbol 32, offset 43."},
      {key + "\n", "Invalid symbol 10, offset 43."},
      {plussed, "Invalid symbol 43, offset " + std::to_string(first_dash) + "."},
      {inner_equals, "Invalid symbol 61, offset 10."},
      {key.substr(0, 41), "Invalid input length: 41"},
      {last_bits, "Invalid last symbol " + last_symbol + ", offset 42."},
      {std::string(42, 'A'), "expected 32 bytes"},
      {std::string(44, '_'), "expected 32 bytes"},
      {key + "A", "expected 32 bytes"},
      {"", "expected 32 bytes"},
  };
  for (const Case& c : cases) {
    auto decoded = decode_key32(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(decoded.ok()) << c.text << ": " << decoded.error().message();
      if (c.text.starts_with(key)) {
        EXPECT_EQ(*decoded, counting_key()) << c.text;
      }
    } else {
      ASSERT_FALSE(decoded.ok()) << c.text;
      EXPECT_EQ(decoded.error().message(), c.error) << c.text;
    }
  }
}

// Each text here has more than one fault, so the message shows which check ran first. Reordering
// the checks would change what the user is told.
TEST(KeyText, ChecksSymbolsThenLengthThenTheLastSymbol) {
  // 41 symbols with a bad one: the symbol is reported, not the length.
  EXPECT_EQ(decode_key32(std::string(40, 'A') + "+").error().message(), "Invalid symbol 43, offset 40.");
  // 41 symbols whose last one has bits set: the length comes first.
  EXPECT_EQ(decode_key32(std::string(40, 'A') + "B").error().message(), "Invalid input length: 41");
}

TEST(KeyText, EncodesWithoutPadding) {
  EXPECT_EQ(encode_base64url(std::vector<std::uint8_t>(32, 0xff)).size(), 43u);
  const std::string sixty_four = encode_base64url(std::vector<std::uint8_t>(64, 0xfe));
  EXPECT_EQ(sixty_four.size(), 86u);
  EXPECT_EQ(sixty_four.find('='), std::string::npos);
}

TEST(KeyText, VerifyingKeyRefusesWhatIsNotAPoint) {
  // y = 2 is not the y of any point of the curve.
  std::array<std::uint8_t, 32> two{};
  two[0] = 2;
  EXPECT_EQ(verifying_key_from_text(encode_base64url(two)).error().message(), "Cannot decompress Edwards point");
  // Five symbols also leave one over, so this text fails in decoding, before there is a point to
  // look at.
  EXPECT_EQ(verifying_key_from_text("abcde").error().message(), "Invalid input length: 5");
  EXPECT_EQ(verifying_key_from_text(std::string(42, 'A')).error().message(), "expected 32 bytes");
}

// The check asks only whether a y belongs to the curve, not what order the point has, so these
// pass.
TEST(KeyText, SmallOrderPointsDecompress) {
  const char* small_order[] = {
      "0100000000000000000000000000000000000000000000000000000000000000",  // the neutral element
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",  // (0, −1)
      "0000000000000000000000000000000000000000000000000000000000000000",  // order 4
      "0000000000000000000000000000000000000000000000000000000000000080",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",  // order 8
      "26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05",
  };
  for (const char* hex : small_order) {
    const auto bytes = from_hex(hex);
    EXPECT_TRUE(is_edwards_point(std::span<const std::uint8_t, 32>(bytes.data(), 32))) << hex;
    EXPECT_TRUE(verifying_key_from_text(encode_base64url(bytes)).ok()) << hex;
  }
}

TEST(KeyText, PointCheckAgreesWithPythonIntegers) {
  std::mt19937_64 rng(20241215);
  json::Array inputs;
  std::vector<bool> ours;
  for (int i = 0; i < 2000; ++i) {
    std::array<std::uint8_t, 32> bytes;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    // Some values of y at or above p, which reduce modulo p.
    if (i % 100 == 0) {
      bytes.fill(0xff);
      bytes[0] = static_cast<std::uint8_t>(0xed + i / 100 % 18);
    }
    inputs.push_back(json::Value(to_hex(bytes)));
    ours.push_back(is_edwards_point(bytes));
  }
  // The curve equation gives x² = (y² − 1) / (d·y² + 1). A point exists when that is zero or a
  // square modulo p, which Euler's criterion tells by raising it to (p − 1) / 2.
  auto output = testing::run_python_oracle(R"py(
import json, sys
p = 2**255 - 19
d = -121665 * pow(121666, p - 2, p) % p
out = []
for h in json.load(open(sys.argv[1])):
    y = int.from_bytes(bytes.fromhex(h), "little") & ((1 << 255) - 1)
    u = (y * y - 1) % p
    v = (d * y * y + 1) % p
    w = u * pow(v, p - 2, p) % p
    out.append(w == 0 or pow(w, (p - 1) // 2, p) == 1)
print(json.dumps(out))
)py",
                                           json::write_compact(json::Value(inputs)));
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  auto theirs = json::parse(*output);
  ASSERT_TRUE(theirs.ok());
  ASSERT_EQ(theirs->as_array().size(), ours.size());
  std::size_t points = 0;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i], theirs->as_array()[i].as_bool()) << inputs[i].as_string();
    points += ours[i];
  }
  // About half of all values are points; both answers occur.
  EXPECT_GT(points, 800u);
  EXPECT_LT(points, 1200u);
}

}  // namespace
}  // namespace zelto::keys
