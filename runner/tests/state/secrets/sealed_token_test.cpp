// The token form of protected values.
#include "runner/src/state/secrets/sealed_token.hpp"

#include <gtest/gtest.h>

#include "base/src/base/base64.hpp"

namespace zelto::secrets {
namespace {

// Takes two digits a byte, so "4041" gives 0x40, 0x41. A single digit left at the end is dropped,
// because the loop needs i + 1 inside the text.
std::vector<std::uint8_t> from_hex(std::string_view hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

// Gives a view, not a copy: the text must outlive the span.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The fixed-size span takes key_size bytes from the pointer and does not compare that with
// bytes.size(), so hex must hold at least two digits for each key byte.
ProtectionKey key_of(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return ProtectionKey(std::span<const std::uint8_t, key_size>(bytes.data(), key_size));
}

// draft-irtf-cfrg-xchacha-03, section A.3.1.
constexpr std::string_view vector_plaintext =
    "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen would "
    "be it.";
constexpr std::string_view vector_aad = "50515253c0c1c2c3c4c5c6c7";
constexpr std::string_view vector_key = "808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f";
constexpr std::string_view vector_nonce = "404142434445464748494a4b4c4d4e4f5051525354555657";
constexpr std::string_view vector_ciphertext =
    "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
    "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
    "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
    "21f9664c97637da9768812f615c68b13b52e";
constexpr std::string_view vector_tag = "c0875924c1c7987947deafd8780acf49";

TEST(SealedToken, MatchesTheXChaChaPoly1305Vector) {
  const auto aad = from_hex(vector_aad);
  // The context is raw bytes carried in a string; the iterator pair keeps bytes that are not text,
  // such as 0xc0.
  const std::string context(aad.begin(), aad.end());
  Nonce nonce;
  const auto nonce_bytes = from_hex(vector_nonce);
  std::copy(nonce_bytes.begin(), nonce_bytes.end(), nonce.begin());
  const std::string token = seal_token(bytes_of(vector_plaintext), context, key_of(vector_key), nonce);

  // A token is one base64url run over nonce, ciphertext and tag in that order, here 24 + 114 + 16
  // = 154 bytes, with no separator between them.
  std::vector<std::uint8_t> expected = nonce_bytes;
  for (std::uint8_t b : from_hex(vector_ciphertext)) expected.push_back(b);
  for (std::uint8_t b : from_hex(vector_tag)) expected.push_back(b);
  EXPECT_EQ(token, "dp1:" + encode_base64url(expected));

  const auto opened = open_token(token, context, key_of(vector_key));
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), vector_plaintext);
}

TEST(SealedToken, OpensOnlyUnchangedUnderItsKeyAndContext) {
  using namespace std::literals;
  // The sv suffix counts the zero bytes in. As plain C strings both contexts would end at
  // "plugins/secrets.json" and be equal.
  const std::string_view context = "plugins/secrets.json\0p\0k"sv;
  const std::string_view other_context = "plugins/secrets.json\0p\0other"sv;
  const ProtectionKey key = key_of(vector_key);
  // Differs from the key in its first byte alone, 0x00 for 0x80.
  const ProtectionKey other_key = key_of("00" + std::string(vector_key.substr(2)));
  Nonce nonce{};
  nonce[0] = 7;
  const std::string secret = "sk-live-0123456789";
  const std::string token = seal_token(bytes_of(secret), context, key, nonce);
  ASSERT_TRUE(token.starts_with("dp1:"));
  EXPECT_EQ(token.find(secret), std::string::npos);

  // In turn: nothing, a bare prefix, three bytes where a nonce and tag belong, another prefix, no
  // prefix, one character too many and one too few.
  std::vector<std::string> refused = {
      "", "dp1:", "dp1:AAAA", "dp2:" + token.substr(4), token.substr(4), token + "A", token.substr(0, token.size() - 1),
  };
  // Every single changed character.
  for (std::size_t i = 4; i < token.size(); ++i) {
    std::string changed = token;
    // Picks a character that surely differs. The 58 sealed bytes leave four spare bits in the last
    // character, so if that is 'A', 'B' changes nothing but those, and must be refused too.
    changed[i] = changed[i] == 'A' ? 'B' : 'A';
    refused.push_back(changed);
  }
  for (const std::string& text : refused) {
    const auto opened = open_token(text, context, key);
    ASSERT_FALSE(opened.ok()) << text;
    // One text for all these refusals: the caller can't tell a bad prefix from a failed tag.
    EXPECT_EQ(opened.error().full_text(), "protected value does not open") << text;
  }
  EXPECT_FALSE(open_token(token, other_context, key).ok()) << "another context";
  EXPECT_FALSE(open_token(token, context, other_key).ok()) << "another key";
  const auto opened = open_token(token, context, key);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(std::string(opened->begin(), opened->end()), secret);
}

TEST(SealedToken, SealsTheEmptyValue) {
  const ProtectionKey key = key_of(vector_key);
  const std::string token = seal_token({}, "c", key, Nonce{});
  // 40 bytes are 13 groups of three, 52 characters, and one byte more, 2 characters without
  // padding.
  EXPECT_EQ(token.size(), 4 + 54u);  // base64url of 24 + 16 bytes
  const auto opened = open_token(token, "c", key);
  ASSERT_TRUE(opened.ok());
  EXPECT_TRUE(opened->empty());
}

}  // namespace
}  // namespace zelto::secrets
