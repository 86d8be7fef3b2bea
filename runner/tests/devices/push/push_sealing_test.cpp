/*
 * Checks the sealing of push notices at two levels: the raw cipher calls against a known vector,
 * and the notice calls that serialise, seal and open a chat::PushNotice. The notice calls are
 * first run against each other, then against a Python program that shares only the key and the
 * format. That last test fixes the bytes other readers depend on: nonce first, then ciphertext and
 * tag, with a key derived from the device key.
 */
#include "runner/src/devices/push/push_sealing.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "base/src/base/base64.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/state/keys/key_text.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::push {
namespace {

using testing::from_hex;
using testing::to_hex;

// The Python script below builds the 0x11 key for itself, so a new fill value has to be changed
// there too.
std::array<std::uint8_t, 32> key_of(std::uint8_t fill) {
  std::array<std::uint8_t, 32> key{};
  key.fill(fill);
  return key;
}

chat::PushNotice sample_notice() { return chat::PushNotice{"Ada", std::string("Team"), "hi there", "chat-1"}; }

// The AEAD test vector of RFC 8439, section 2.8.2, through the primitive
// the notices use, both ways.
TEST(PushSealing, TheChaChaPolyPrimitiveMatchesTheKnownAnswer) {
  std::array<std::uint8_t, 32> key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const auto nonce = from_hex("070000004041424344454647");
  const auto associated = from_hex("50515253c0c1c2c3c4c5c6c7");
  const std::string plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
      "be it.";
  // The sealed form starts with the 12-byte nonce, then comes the ciphertext, as long as the
  // plaintext, and last the 16-byte tag. These calls use the key as given, without the derivation
  // that notices go through.
  const std::string expected =
      "070000004041424344454647"
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d63dbea45e8ca9671282fafb69da92728b1a71de0a9e060b"
      "2905d6a5b67ecd3b3692ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc3ff4def08e4b7a9de576d26586ce"
      "c64b6116"
      "1ae10b594f09e26a7e902ecbd0600691";
  auto sealed = seal_push_bytes(key, nonce, associated, keys::text_bytes(plaintext));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(to_hex(*sealed), expected);
  // No nonce is passed in: opening reads it from the front of the sealed bytes.
  auto opened = open_push_bytes(key, associated, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(keys::bytes_text(*opened), plaintext);
}

TEST(PushSealing, OpensWhatItSealedAndRefusesEverythingElse) {
  const auto key = key_of(0x11);
  auto sealed = seal_push_notice(key, sample_notice());
  ASSERT_TRUE(sealed.ok());
  auto opened = open_push_notice(key, *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, sample_notice());

  auto again = seal_push_notice(key, sample_notice());
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*again, *sealed) << "every seal draws its own nonce";

  struct Case {
    const char* label;
    std::vector<std::uint8_t> bytes;
    std::string error;
  };
  // The last byte belongs to the tag, so one changed bit there must fail authentication even
  // though the ciphertext is intact.
  std::vector<std::uint8_t> flipped = *sealed;
  flipped.back() ^= 1;
  // The length check covers the nonce alone. 12 bytes leave nothing after it and are "too short";
  // 13 and 27 pass that check and fail in the cipher, since nonce and tag together need 28.
  const Case cases[] = {
      {"12 bytes", std::vector<std::uint8_t>(12, 0), "envelope too short"},
      {"13 bytes", std::vector<std::uint8_t>(13, 0), "decryption failed"},
      {"27 bytes", std::vector<std::uint8_t>(27, 0), "decryption failed"},
      {"a changed tag", flipped, "decryption failed"},
  };
  for (const Case& c : cases) {
    auto result = open_push_notice(key, c.bytes);
    ASSERT_FALSE(result.ok()) << c.label;
    EXPECT_EQ(result.error().message(), c.error) << c.label;
  }
  // A wrong key gives the same error as a changed envelope, so the caller can't tell the two apart
  // by the text.
  auto other_key = open_push_notice(key_of(0x22), *sealed);
  ASSERT_FALSE(other_key.ok());
  EXPECT_EQ(other_key.error().message(), "decryption failed");
}

// python3-cryptography (OpenSSL underneath, not libsodium) derives the key
// with HKDF and opens our notice, then seals one of its own for us.
TEST(PushSealing, AnIndependentImplementationOpensAndSealsTheSameNotices) {
  const auto key = key_of(0x11);
  auto sealed = seal_push_notice(key, sample_notice());
  ASSERT_TRUE(sealed.ok());
  // The salt, the info text and the associated data "push" are part of the format: a change to one
  // of them in the C++ code makes this script fail. The added "==" makes up for the padding that
  // base64url text leaves out here; Python accepts surplus padding. The script prints two lines,
  // the opened JSON and then its own envelope.
  const std::string script = R"(
import base64, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
sealed = base64.urlsafe_b64decode(open(sys.argv[1]).read() + "==")
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=b"zelto-v2", info=b"push").derive(bytes([0x11]) * 32)
aead = ChaCha20Poly1305(key)
print(aead.decrypt(sealed[:12], sealed[12:], b"push").decode())
mine = bytes(range(12)) + aead.encrypt(bytes(range(12)), b'{"title":"Bo","body":"from python","chat_id":"c2"}', b"push")
print(base64.urlsafe_b64encode(mine).decode().rstrip("="))
)";
  auto output = testing::run_python_oracle(script, encode_base64url(*sealed));
  ASSERT_TRUE(output.ok()) << output.error().message();
  const std::size_t line_end = output->find('\n');
  ASSERT_NE(line_end, std::string::npos);
  // Compared as text, so the field names, their order and the lack of spaces are fixed as well.
  EXPECT_EQ(output->substr(0, line_end), R"({"title":"Ada","subtitle":"Team","body":"hi there","chat_id":"chat-1"})");

  // What follows the first newline is the script's own envelope; print ends it with a newline that
  // is not part of the base64url text.
  std::string theirs = output->substr(line_end + 1);
  while (!theirs.empty() && theirs.back() == '\n') theirs.pop_back();
  const Base64UrlDecoded decoded = decode_base64url(theirs);
  ASSERT_TRUE(decoded.ok());
  auto opened = open_push_notice(key, decoded.bytes);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  // The script's JSON has no subtitle, which must read as an absent value and not as an empty
  // string.
  EXPECT_EQ(*opened, (chat::PushNotice{"Bo", std::nullopt, "from python", "c2"}));
}

}  // namespace
}  // namespace zelto::push
