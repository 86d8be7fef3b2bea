/*
 * Checks the identity and machine key sets that are derived from a single 32-byte secret. Each
 * purpose has its own HKDF label, and the result seeds an Ed25519 signing pair or serves as an
 * X25519 box key. Python recomputes every derivation and public key, and RFC vectors pin signing
 * and box keys separately. The remaining tests cover unclamped box keys, reading secrets from text
 * with exact error messages, and verifying a signature through the public key's text form.
 */
#include "runner/src/state/keys/key_set.hpp"

#include <gtest/gtest.h>

#include <random>

#include "base/src/json/parse.hpp"
#include "base/src/json/value.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/state/keys/hkdf.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::keys {
namespace {

using testing::from_hex;
using testing::to_hex;

// The hex must give at least `key_size` bytes, because the span takes that many without looking at
// the vector's size.
SecretKey secret_of(std::string_view hex) {
  const auto bytes = from_hex(hex);
  return SecretKey(std::span<const std::uint8_t, key_size>(bytes.data(), key_size));
}

std::string hex_of(const SecretKey& key) { return to_hex(key.bytes()); }

// The derivations and public keys, recomputed by python3 from first
// principles: HKDF with hmac/hashlib, Ed25519 and X25519 from
// python3-cryptography (OpenSSL), which clamps the box key itself.
constexpr std::string_view derivation_oracle = R"py(
import base64, hashlib, hmac, json, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
from cryptography.hazmat.primitives import serialization

def hkdf(secret, label):
    prk = hmac.new(b"zelto-v2", secret, hashlib.sha256).digest()
    return hmac.new(prk, label.encode() + b"\x01", hashlib.sha256).digest()

def text(b):
    return base64.urlsafe_b64encode(b).rstrip(b"=").decode()

raw = serialization.Encoding.Raw, serialization.PublicFormat.Raw
out = []
for secret_hex in json.load(open(sys.argv[1])):
    s = bytes.fromhex(secret_hex)
    row = {label: hkdf(s, label).hex() for label in
           ["identity/sign", "identity/content-box", "machine/sign", "machine/box", "push"]}
    row["identity_pubkey"] = text(Ed25519PrivateKey.from_private_bytes(hkdf(s, "identity/sign")).public_key().public_bytes(*raw))
    row["content_pubkey"] = text(X25519PrivateKey.from_private_bytes(hkdf(s, "identity/content-box")).public_key().public_bytes(*raw))
    row["machine_pubkey"] = text(Ed25519PrivateKey.from_private_bytes(hkdf(s, "machine/sign")).public_key().public_bytes(*raw))
    row["box_pubkey"] = text(X25519PrivateKey.from_private_bytes(hkdf(s, "machine/box")).public_key().public_bytes(*raw))
    out.append(row)
print(json.dumps(out))
)py";

TEST(KeySets, AgreeWithPythonOnEveryDerivationAndPublicKey) {
  // The last secret is also the first RFC 8032 seed used further down.
  const std::vector<std::string> secrets = {
      std::string(64, '0'), std::string(64, 'f'),
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
      "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
  };
  json::Array input;
  for (const std::string& s : secrets) input.push_back(json::Value(s));
  auto output = testing::run_python_oracle(derivation_oracle, json::write_compact(json::Value(input)));
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  auto rows = json::parse(*output);
  ASSERT_TRUE(rows.ok()) << *output;
  // Checked before the loop, which indexes both lists with the same i.
  ASSERT_EQ(rows->as_array().size(), secrets.size());
  for (std::size_t i = 0; i < secrets.size(); ++i) {
    const json::Object& row = rows->as_array()[i].as_object();
    // The result of `find` is used unchecked, so the key must be one that the script writes into
    // each row.
    const auto want = [&](std::string_view key) { return row.find(key)->as_string(); };
    const SecretKey secret = secret_of(secrets[i]);
    const IdentityKeys identity = derive_identity_keys(secret);
    const MachineKeys machine = derive_machine_keys(secret);
    EXPECT_EQ(hex_of(derive_key_hkdf(secret.bytes(), label_identity_sign)), want("identity/sign")) << i;
    EXPECT_EQ(hex_of(derive_key_hkdf(secret.bytes(), label_machine_sign)), want("machine/sign")) << i;
    EXPECT_EQ(hex_of(derive_push_key(secret.bytes())), want("push")) << i;
    // The box keys are kept exactly as derived, clamping or not.
    EXPECT_EQ(hex_of(identity.box_secret()), want("identity/content-box")) << i;
    EXPECT_EQ(hex_of(machine.box_secret()), want("machine/box")) << i;
    EXPECT_EQ(identity.signing_public_key_text(), want("identity_pubkey")) << i;
    EXPECT_EQ(identity.box_public_key_text(), want("content_pubkey")) << i;
    EXPECT_EQ(machine.signing_public_key_text(), want("machine_pubkey")) << i;
    // Deriving the signing pair alone must give the same public key as the full machine set, or
    // signatures made with one would not verify under the other.
    EXPECT_EQ(encode_base64url(derive_machine_signing_key(secret).public_key()), want("machine_pubkey")) << i;
    EXPECT_EQ(machine.box_public_key_text(), want("box_pubkey")) << i;
    // The set keeps the root secret itself and not just the derived keys, so it can be written out
    // again as text.
    EXPECT_EQ(identity.secret(), secret);
    EXPECT_EQ(identity.secret_text(), encode_base64url(secret.bytes()));
  }
}

TEST(KeySets, OneSecretGivesDifferentIdentityAndMachineKeys) {
  const SecretKey secret = random_secret();
  const IdentityKeys identity(secret);
  const MachineKeys machine(secret);
  EXPECT_NE(identity.signing_public_key_text(), machine.signing_public_key_text());
  EXPECT_NE(identity.box_public_key_text(), machine.box_public_key_text());
  // Building the set a second time gives the same key: nothing random enters after the secret is
  // chosen.
  EXPECT_EQ(MachineKeys(secret).box_public_key_text(), machine.box_public_key_text());
}

TEST(KeySets, KeepABoxKeyThatClampingWouldChange) {
  // Find a secret whose derived box key has a low bit or the top bit set, or
  // the second-highest clear: clamping would change it.
  for (std::uint8_t salt = 0;; ++salt) {
    std::array<std::uint8_t, 32> bytes{};
    bytes.fill(salt);
    const MachineKeys machine{SecretKey(bytes)};
    const auto& box = machine.box_secret().bytes();
    // Skips a key that clamping would leave alone: low three bits clear, top bit clear and the
    // next one set.
    if ((box[0] & 7) == 0 && (box[31] & 0xc0) == 0x40) continue;
    const SecretKey derived = derive_key_hkdf(bytes, label_machine_box);
    EXPECT_EQ(machine.box_secret(), derived);
    SecretKey clamped = derived;
    // 248 clears the low three bits, so 0x0d becomes 0x08. On the last byte, 127 clears the top
    // bit and 64 sets the next, so 0xe1 becomes 0x61.
    clamped.writable()[0] &= 248;
    clamped.writable()[31] = static_cast<std::uint8_t>((clamped.writable()[31] & 127) | 64);
    // Both forms give one public key because X25519 clamps when it computes. Storing the key
    // unclamped therefore changes nothing for peers, while the secret bytes stay equal to the
    // derivation.
    EXPECT_EQ(x25519_public_key(clamped), machine.derive_box_public_key());
    break;
  }
}

TEST(KeySets, FromTextNeedsThirtyTwoBytes) {
  const SecretKey secret = random_secret();
  const std::string text = encode_base64url(secret.bytes());
  // 32 bytes encode to 43 symbols without padding; trailing "=" signs are accepted as well.
  auto keys = identity_keys_from_text(text + "==");
  ASSERT_TRUE(keys.ok());
  EXPECT_EQ(keys->secret(), secret);
  // 42 symbols are well-formed base64 but hold only 31 bytes, so it is the length check that
  // refuses them.
  EXPECT_EQ(identity_keys_from_text(std::string(42, 'A')).error().message(), "expected 32 bytes");
  EXPECT_EQ(machine_keys_from_text("").error().message(), "expected 32 bytes");
  // The text has 43 symbols, so the added space, byte 32, stands at offset 43. It is reported and
  // not trimmed.
  EXPECT_EQ(machine_keys_from_text(text + " ").error().message(), "Invalid symbol 32, offset 43.");
  // The signing pair alone reads the text alike and signs as the whole set.
  auto signing = machine_signing_key_from_text(text);
  ASSERT_TRUE(signing.ok());
  const std::string_view message = "machine";
  // Ed25519 signatures are deterministic, so two separately built pairs can be compared by their
  // signatures.
  EXPECT_EQ(signing->sign(text_bytes(message)), MachineKeys(secret).sign(text_bytes(message)));
  EXPECT_EQ(machine_signing_key_from_text("").error().message(), "expected 32 bytes");
  EXPECT_EQ(machine_signing_key_from_text(text + " ").error().message(), "Invalid symbol 32, offset 43.");
}

// RFC 8032 section 7.1: tests 1, 2, 3 and SHA(abc).
TEST(KeySets, SigningMatchesTheRfc8032Vectors) {
  struct Case {
    const char *seed, *public_key, *message, *signature;
  };
  const Case cases[] = {
      {"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
       "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
       "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
       "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
      {"833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
       "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f",
       "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17ad9bef1177331a704"},
  };
  // Each row is checked both ways: signing must give the RFC's exact bytes, and the public key,
  // passed through its text form, must accept them.
  for (const Case& c : cases) {
    const SigningKeyPair pair(secret_of(c.seed));
    EXPECT_EQ(to_hex(pair.public_key()), c.public_key);
    const auto message = from_hex(c.message);
    const Signature signature = pair.sign(message);
    EXPECT_EQ(to_hex(signature), c.signature);
    auto key = verifying_key_from_text(encode_base64url(pair.public_key()));
    ASSERT_TRUE(key.ok());
    EXPECT_TRUE(key->verify(message, signature));
  }
}

// RFC 7748 section 6.1: the private keys are given unclamped.
TEST(KeySets, BoxPublicKeysMatchTheRfc7748Vectors) {
  // The function has to clamp for itself, or these raw private keys would give other public keys.
  EXPECT_EQ(to_hex(x25519_public_key(secret_of("7707424a079a42c75475c4f8a03391df5bd0a774af47a81c34a6d18b90bf13eb"))),
            "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  EXPECT_EQ(to_hex(x25519_public_key(secret_of("5dafade0eaed6963904de9d7bc9a6208e7f665b912b9747ce6c2049c571ebee6"))),
            "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
}

TEST(KeySets, ASignatureVerifiesUnderTheSetsOwnKeyText) {
  const MachineKeys machine = generate_machine_keys();
  const std::string signature = machine.sign_to_base64url("hello");
  // 64 bytes are 512 bits, which take 86 symbols of six bits without padding.
  EXPECT_EQ(signature.size(), 86u);
  auto key = verifying_key_from_text(machine.signing_public_key_text());
  ASSERT_TRUE(key.ok());
  // Dereferenced without a check, as the text comes straight from the encoder.
  const auto bytes = *decode_base64url_bytes(signature);
  EXPECT_TRUE(key->verify(text_bytes("hello"), bytes));
  EXPECT_FALSE(key->verify(text_bytes("hellO"), bytes));
  // A signature of the wrong length is answered with false, just as a wrong message is.
  EXPECT_FALSE(key->verify(text_bytes("hello"), std::span(bytes).first(63)));
}

}  // namespace
}  // namespace zelto::keys
