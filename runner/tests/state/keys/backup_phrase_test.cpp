/*
 * Turns 32-byte secrets into backup phrases of thirteen short groups and back, and checks the
 * base32 coding beneath. Fixed vectors pin the coding, a table pins what the parser forgives and
 * which error it gives, and Python's base64 module confirms a thousand seeded secrets. The parser
 * drops separators and case before decoding, then requires exactly 32 bytes.
 */
#include "runner/src/state/keys/backup_phrase.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::keys {
namespace {

// A fixed secret, so the table's phrase is the same on every run. The cast keeps the low byte: i =
// 0 gives 0xa5, i = 1 gives 0xa5 ^ 0x25 = 0x80.
SecretKey sample_secret() {
  std::array<std::uint8_t, 32> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(0xa5 ^ (i * 37));
  return SecretKey(bytes);
}

std::string join(const std::vector<std::string>& groups, std::string_view separator) {
  std::string out;
  for (std::size_t i = 0; i < groups.size(); ++i) out += (i ? std::string(separator) : "") + groups[i];
  return out;
}

// 256 bits need 52 symbols of five bits, which is 13 groups of 4. Those hold 260 bits, so the last
// symbol carries one real bit and four zeros: its value is 0 ("a") or 16 ("q").
TEST(BackupPhrase, ThirteenGroupsOfFourEndingInAOrQ) {
  for (int i = 0; i < 50; ++i) {
    const auto groups = format_backup_phrase(random_secret());
    ASSERT_EQ(groups.size(), 13u);
    for (const std::string& g : groups) {
      ASSERT_EQ(g.size(), 4u);
      for (char c : g) EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= '2' && c <= '7')) << g;
    }
    EXPECT_TRUE(groups.back().back() == 'a' || groups.back().back() == 'q') << groups.back();
  }
}

TEST(BackupPhrase, ParseTable) {
  const SecretKey secret = sample_secret();
  const auto groups = format_backup_phrase(secret);
  const std::string spaced = join(groups, " ");
  std::string upper = spaced;
  // `std::toupper` is undefined for negative values, hence the cast to unsigned char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string digit_typo = spaced;
  // A letter is always found, since the last symbol is "a" or "q".
  const std::size_t letter = digit_typo.find_first_of("abcdefghijklmnopqrstuvwxyz");
  struct Case {
    std::string text;
    std::string_view error;  // empty: gives the secret
  };
  // The error depends on whether the symbols decode at all. 51 symbols leave 3 over after whole
  // blocks of 8, which no byte count gives, and a final "b" or "z" sets bits that must be zero.
  // 48, 56 or no symbols decode well, but to 30, 35 or 0 bytes, so they get the length error.
  std::vector<Case> cases = {
      {spaced, ""},
      {upper, ""},
      {join(groups, "-"), ""},
      {join(groups, ""), ""},
      {join(groups, "\n") + "\n", ""},
      {"  " + join(groups, " \t-- ") + ".", ""},
      {join(groups, "").substr(0, 51), not_a_backup_phrase_text},
      {join(groups, "").substr(0, 51) + "b", not_a_backup_phrase_text},
      {join(groups, "").substr(0, 51) + "z", not_a_backup_phrase_text},
      {join(std::vector(groups.begin(), groups.end() - 1), " "), wrong_phrase_length_text},
      {spaced + " aaaa", wrong_phrase_length_text},
      {"", wrong_phrase_length_text},
      {" -- ", wrong_phrase_length_text},
  };
  // These four digits are not in the base32 alphabet, and the parser does not read them as similar
  // letters.
  for (char digit : {'0', '1', '8', '9'}) {
    std::string typo = digit_typo;
    typo[letter] = digit;
    cases.push_back({typo, not_a_backup_phrase_text});
  }
  for (const Case& c : cases) {
    auto parsed = parse_backup_phrase(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message();
      EXPECT_EQ(*parsed, secret) << c.text;
    } else {
      ASSERT_FALSE(parsed.ok()) << c.text;
      EXPECT_EQ(parsed.error().message(), c.error) << c.text;
    }
  }
}

TEST(BackupPhrase, Base32MatchesTheRfc4648Vectors) {
  struct Case {
    std::string bytes, unpadded;
  };
  // "f" is 01100110: the first five bits give M, the other three padded with zeros give Y.
  const Case cases[] = {{"", ""},          {"f", "MY"},          {"fo", "MZXQ"},         {"foo", "MZXW6"},
                        {"foob", "MZXW6YQ"}, {"fooba", "MZXW6YTB"}, {"foobar", "MZXW6YTBOI"}};
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> bytes(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(encode_base32(bytes), c.unpadded);
    auto back = decode_base32(c.unpadded);
    ASSERT_TRUE(back.has_value()) << c.unpadded;
    EXPECT_EQ(*back, bytes);
  }
  // Lengths that leave 1, 3 or 6 symbols, padding, lower case, a digit
  // outside 2–7, and bits left over after "e".
  for (std::string_view bad : {"M", "MZX", "MZXW6Y", "MZ======", "mzxq", "MZ1Q", "MX"}) {
    EXPECT_FALSE(decode_base32(bad).has_value()) << bad;
  }
}

TEST(BackupPhrase, AgreesWithPythonsBase32) {
  // The fixed seed gives the same thousand secrets each run, so a mismatch can be repeated.
  std::mt19937_64 rng(7);
  json::Array inputs;
  std::vector<std::string> ours;
  for (int i = 0; i < 1000; ++i) {
    std::array<std::uint8_t, 32> bytes;
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    inputs.push_back(json::Value(testing::to_hex(bytes)));
    ours.push_back(join(format_backup_phrase(SecretKey(bytes)), " "));
  }
  // Python pads 32 bytes with "====" and writes upper case. Both are undone before the text is cut
  // into groups of four.
  auto output = testing::run_python_oracle(R"py(
import base64, json, sys
out = []
for h in json.load(open(sys.argv[1])):
    s = base64.b32encode(bytes.fromhex(h)).decode().rstrip("=").lower()
    out.append(" ".join(s[i:i + 4] for i in range(0, len(s), 4)))
print(json.dumps(out))
)py",
                                           json::write_compact(json::Value(inputs)));
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  auto theirs = json::parse(*output);
  ASSERT_TRUE(theirs.ok());
  ASSERT_EQ(theirs->as_array().size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    ASSERT_EQ(ours[i], theirs->as_array()[i].as_string()) << inputs[i].as_string();
    auto back = parse_backup_phrase(ours[i]);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(testing::to_hex(back->bytes()), inputs[i].as_string());
  }
}

}  // namespace
}  // namespace zelto::keys
