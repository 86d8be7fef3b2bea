/*
 * Checks HKDF with SHA-256 against the RFC's vectors, then checks that key derivation is the same
 * function with a fixed salt, a label as info and 32 bytes of output. Inputs and results are
 * compared as hex text.
 */
#include "runner/src/state/keys/hkdf.hpp"
#include "runner/src/state/keys/key_text.hpp"

#include <gtest/gtest.h>

#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::keys {
namespace {

using testing::from_hex;
using testing::to_hex;

// The counter is wider than a byte on purpose: with `to` at 0xff a byte would wrap to 0 and the
// loop would never end.
std::string counting(std::uint8_t from, std::uint8_t to) {
  std::string out;
  for (unsigned b = from; b <= to; ++b) out += to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)});
  return out;
}

// RFC 5869 appendix A.1 to A.3 (SHA-256), at their full output lengths.
TEST(Hkdf, MatchesTheRfcVectors) {
  struct Case {
    const char* name;
    std::string input, salt, info;
    std::size_t length;
    const char* okm;
  };
  const std::string eleven = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
  // SHA-256 gives 32 bytes a round, so 42 bytes take two rounds and 82 take three, with the last
  // one cut short.
  const Case cases[] = {
      {"A.1", eleven, "000102030405060708090a0b0c", "f0f1f2f3f4f5f6f7f8f9", 42,
       "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
      {"A.2", counting(0x00, 0x4f), counting(0x60, 0xaf), counting(0xb0, 0xff), 82,
       "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f09b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
      {"A.3", eleven, "", "", 42,
       "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
  };
  for (const Case& c : cases) {
    // The salt goes first in the call, though the table lists the input first.
    EXPECT_EQ(to_hex(hkdf_sha256(from_hex(c.salt), from_hex(c.input), from_hex(c.info), c.length)), c.okm) << c.name;
  }
}

TEST(Hkdf, DeriveKeyIsHkdfWithTheFixedSalt) {
  std::array<std::uint8_t, 32> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(i * 7);
  const auto salt = text_bytes(derivation_salt);
  for (std::string_view label : {label_identity_sign, label_machine_box, label_push}) {
    const auto expected = hkdf_sha256(salt, secret, text_bytes(label), 32);
    const SecretKey key = derive_key_hkdf(secret, label);
    EXPECT_EQ(std::vector<std::uint8_t>(key.bytes().begin(), key.bytes().end()), expected) << label;
  }
  // The label alone separates keys drawn from one secret.
  EXPECT_FALSE(derive_key_hkdf(secret, label_machine_sign) == derive_key_hkdf(secret, label_machine_box));
}

}  // namespace
}  // namespace zelto::keys
