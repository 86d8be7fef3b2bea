/*
 * Pins the records that two Devices exchange while pairing: their exact JSON, what the readers
 * accept, the sealing to a box key, and the tag that vouches for a reply. A request is sealed to
 * the offer's pairing key, and the reply to the joiner's box key. The tag's key comes from those
 * same two key pairs, so either side can derive it. The last test repeats the opening, the sealing
 * and the tag in Python, which catches a mistake that the C++ code would make the same way in both
 * directions.
 */
#include <gtest/gtest.h>

#include "base/src/base/base64.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/devices/pairing/pair_records.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/tests/support/hex_bytes.hpp"

namespace zelto::pairing {
namespace {

using testing::from_hex;
using testing::to_hex;

// Uses the machine's signing key as both machine_pubkey and device id, and its box key at both
// levels, so that the two halves of the request agree.
roster::PairRequest sample_request(const keys::MachineKeys& machine) {
  roster::Device device;
  device.id = machine.signing_public_key_text();
  device.name = "Lab";
  device.model = "ThinkPad";
  device.os = "linux";
  device.os_version = "6.1";
  device.box_pubkey = machine.box_public_key_text();
  device.updated_at = 1700000000;
  return roster::PairRequest{device.id, device.box_pubkey, device};
}

// The key members are plain words, not encoded keys, so reading this back also shows that the
// reader does not check key lengths. With no auth set, that member is left out of the JSON.
PairReply sample_reply() { return PairReply{"IDK", "CPK", "DEK", "http://relay", std::nullopt}; }

TEST(PairRecords, Goldens) {
  roster::Device device{"M", "Lab", "Mo", "linux", "6.1", "B", {}, 7};
  // The empty seventh member of the Device leaves no trace in the text, and nothing separates the
  // members but a comma.
  EXPECT_EQ(roster::pair_request_json(roster::PairRequest{"M", "B", device}),
            R"({"machine_pubkey":"M","box_pubkey":"B","device":{"id":"M","name":"Lab","model":"Mo","os":"linux",)"
            R"("os_version":"6.1","box_pubkey":"B","updated_at":7}})");
  // The order of members matters beyond looks: the tag is computed over this compact text of the
  // four members, as the Python test does, so a reordering would change the tag.
  EXPECT_EQ(serialize_pair_reply(sample_reply()),
            R"({"identity_pubkey":"IDK","content_pubkey":"CPK","account_dek":"DEK","relay_url":"http://relay"})");
  PairReply with_auth = sample_reply();
  with_auth.auth = "A";
  EXPECT_EQ(*read_pair_reply_json(serialize_pair_reply(with_auth)), with_auth);
}

// Members may come in any order, unknown ones are skipped whatever their shape, and an array is
// read by position. Four elements are enough for a reply, because auth may be absent, while three
// are refused.
TEST(PairRecords, ReaderTable) {
  struct Case {
    std::string text;
    std::string error;  // empty: reads as sample_reply()
  };
  const Case cases[] = {
      {R"({"relay_url":"http://relay","account_dek":"DEK","content_pubkey":"CPK","identity_pubkey":"IDK"})", ""},
      {R"({"v":[1,{"x":null}],"identity_pubkey":"IDK","content_pubkey":"CPK","account_dek":"DEK","relay_url":"http://relay"})",
       ""},
      {R"(["IDK","CPK","DEK","http://relay"])", ""},
      {R"({"identity_pubkey":"IDK","content_pubkey":"CPK","account_dek":"DEK"})", "missing field `relay_url`"},
      {R"({"identity_pubkey":"IDK","identity_pubkey":"IDK","content_pubkey":"CPK","account_dek":"DEK","relay_url":"r"})",
       "duplicate field `identity_pubkey`"},
      {R"(["IDK","CPK","DEK"])", "struct PairReply with 4 elements"},
  };
  for (const Case& c : cases) {
    const auto reply = read_pair_reply_json(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(reply.ok()) << c.text << ": " << reply.error().message();
      EXPECT_EQ(*reply, sample_reply()) << c.text;
    } else {
      ASSERT_FALSE(reply.ok()) << c.text;
      EXPECT_NE(reply.error().message().find(c.error), std::string::npos) << reply.error().message();
    }
  }
  // A null is not taken for an absent member: it fails on its type, not as a missing field.
  const auto null_url =
      read_pair_reply_json(R"({"identity_pubkey":"IDK","content_pubkey":"CPK","account_dek":"DEK","relay_url":null})");
  ASSERT_FALSE(null_url.ok());
  EXPECT_NE(null_url.error().message().find("invalid type: null"), std::string::npos) << null_url.error().message();

  const auto machine = keys::generate_machine_keys();
  const auto request = sample_request(machine);
  const std::string device_json = json::to_json(request.device);
  // The request has an array form too, with three elements; its device cannot be left out the way
  // a reply's auth can.
  const auto array = roster::read_pair_request_json("[\"M\",\"B\"," + device_json + "]");
  ASSERT_TRUE(array.ok()) << array.error().message();
  EXPECT_EQ(array->device, request.device);
  const auto short_array = roster::read_pair_request_json(R"(["M","B"])");
  ASSERT_FALSE(short_array.ok());
  EXPECT_NE(short_array.error().message().find("struct PairRequest with 3 elements"), std::string::npos);
  const auto reordered = roster::read_pair_request_json(R"({"x":1,"device":)" + device_json +
                                                        R"(,"box_pubkey":"B","machine_pubkey":"M"})");
  ASSERT_TRUE(reordered.ok());
  EXPECT_EQ(reordered->machine_pubkey, "M");
}

TEST(PairRecords, SealingChecksTheKeyFirstAndOpensOnlyForItsOwner) {
  const auto pairing_secret = keys::random_secret();
  const std::string ek = encode_base64url(keys::x25519_public_key(pairing_secret));
  // 32 bytes are 256 bits, and at 6 bits a character that takes 43 characters without padding (42
  // hold only 252).
  ASSERT_EQ(ek.size(), 43u);
  const auto request = sample_request(keys::generate_machine_keys());
  const auto sealed = seal_pair_request(ek, request);
  ASSERT_TRUE(sealed.ok());
  // A sealed box adds 48 bytes to the plaintext: the sender's one-time public key of 32 bytes and
  // an authentication tag of 16.
  EXPECT_EQ(sealed->size(), roster::pair_request_json(request).size() + 48);
  EXPECT_EQ(*unseal_pair_request(pairing_secret, *sealed), request);
  EXPECT_EQ(unseal_pair_request(keys::random_secret(), *sealed).error().message(),
            "unseal failed: not addressed to this key");
  // One byte too few and one too many: the length must match exactly, so a longer key is not cut
  // to size.
  for (const std::string& bad : {encode_base64url(std::vector<std::uint8_t>(31, 7)),
                                 encode_base64url(std::vector<std::uint8_t>(33, 7))}) {
    const auto refused = seal_pair_request(bad, request);
    ASSERT_FALSE(refused.ok());
    EXPECT_NE(refused.error().message().find("expected 32 bytes"), std::string::npos) << refused.error().message();
  }

  const auto joiner = keys::generate_machine_keys();
  const auto reply = seal_pair_reply(joiner.box_public_key_text(), sample_reply());
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(*unseal_pair_reply(joiner, *reply), sample_reply());
  EXPECT_EQ(unseal_pair_reply(keys::generate_machine_keys(), *reply).error().message(),
            "unseal failed: not addressed to this key");
}

TEST(PairRecords, ReplyAuthBindsThePairingSecretAndTheJoinersBoxKey) {
  const auto pairing_secret = keys::random_secret();
  const auto joiner = keys::generate_machine_keys();
  // Each side combines its own secret with the other's public key. X25519 gives both the same
  // shared value, so the derived keys are equal though neither secret is sent.
  const auto offering_key = *pair_reply_auth_key(pairing_secret, joiner.derive_box_public_key());
  const auto joining_key = *pair_reply_auth_key(joiner.box_secret(), keys::x25519_public_key(pairing_secret));
  EXPECT_EQ(offering_key, joining_key);

  PairReply reply = sample_reply();
  // An absent tag counts as a mismatch, not as nothing to check.
  EXPECT_FALSE(pair_reply_auth_matches(joining_key, reply));
  reply.auth = pair_reply_auth(offering_key, reply);
  EXPECT_TRUE(pair_reply_auth_matches(joining_key, reply));
  // A relay that swaps the account key cannot keep the tag.
  PairReply swapped = reply;
  swapped.account_dek = "OTHER";
  EXPECT_FALSE(pair_reply_auth_matches(joining_key, swapped));
  // Nor can it make one from a key pair of its own.
  const auto relay_key = *pair_reply_auth_key(keys::random_secret(), joiner.derive_box_public_key());
  // This tag is correct for the changed reply and only made under another key, so the refusal
  // comes from the key alone.
  swapped.auth = pair_reply_auth(relay_key, swapped);
  EXPECT_FALSE(pair_reply_auth_matches(joining_key, swapped));
  // A small-order peer key gives the all-zero secret and no key at all.
  const keys::PublicKey zero{};
  EXPECT_EQ(pair_reply_auth_key(pairing_secret, zero).error().message(), std::string(weak_shared_key_text));
}

// PyNaCl opens our request and reply and seals ones we open; Python's HKDF
// and hmac compute the same `auth`.
TEST(PairRecords, PythonNaclAndHmacAgree) {
  const auto pairing_secret = keys::random_secret();
  const auto joiner = keys::generate_machine_keys();
  const auto request = sample_request(joiner);
  PairReply reply = sample_reply();
  const auto auth_key = *pair_reply_auth_key(pairing_secret, joiner.derive_box_public_key());
  reply.auth = pair_reply_auth(auth_key, reply);
  const auto sealed_request = *seal_pair_request(encode_base64url(keys::x25519_public_key(pairing_secret)), request);
  const auto sealed_reply = *seal_pair_reply(joiner.box_public_key_text(), reply);
  // The script needs both secrets: the pairing secret opens the request, the box secret opens the
  // reply, and the two key pairs together give the shared value for the tag. Hex carries the raw
  // bytes through JSON.
  json::Object input{{"pairing_secret", to_hex(pairing_secret.bytes())},
                     {"box_secret", to_hex(joiner.box_secret().bytes())},
                     {"request", to_hex(sealed_request)},
                     {"reply", to_hex(sealed_reply)}};
  // The script leaves auth out of the text it computes the HMAC over, since a tag cannot cover
  // itself. Its salt and info must equal those of the C++ side, or auth_ok comes out false.
  auto output = testing::run_python_oracle(R"py(
import json, sys, hmac, hashlib, base64
try:
    from nacl.public import PrivateKey, SealedBox
    from nacl.bindings import crypto_scalarmult
except ImportError:
    print("python3-nacl is missing: install the Debian package python3-nacl"); sys.exit(1)
from cryptography.hazmat.primitives.kdf.hkdf import HKDF
from cryptography.hazmat.primitives import hashes
i = json.load(open(sys.argv[1]))
h = bytes.fromhex
pairing, box = PrivateKey(h(i["pairing_secret"])), PrivateKey(h(i["box_secret"]))
request = SealedBox(pairing).decrypt(h(i["request"]))
reply = json.loads(SealedBox(box).decrypt(h(i["reply"])))
shared = crypto_scalarmult(bytes(pairing), bytes(box.public_key))
key = HKDF(algorithm=hashes.SHA256(), length=32, salt=b"zelto-v2", info=b"pair/reply").derive(shared)
members = {k: reply[k] for k in ["identity_pubkey", "content_pubkey", "account_dek", "relay_url"]}
text = json.dumps(members, separators=(",", ":")).encode()
auth = base64.urlsafe_b64encode(hmac.new(key, text, hashlib.sha256).digest()).rstrip(b"=").decode()
theirs = SealedBox(box.public_key).encrypt(json.dumps(members, separators=(",", ":")).encode())
print(json.dumps({"request": request.decode(), "auth_ok": auth == reply["auth"], "theirs": theirs.hex()}))
)py",
                                           json::write_compact(json::Value(input)));
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  const auto answer = json::parse(*output);
  ASSERT_TRUE(answer.ok()) << *output;
  // Compared as text, so a different member order or spacing would fail here even if the values
  // were equal.
  EXPECT_EQ(answer->find("request")->as_string(), roster::pair_request_json(request));
  EXPECT_TRUE(answer->find("auth_ok")->as_bool());
  // The reply sealed in Python has no auth, and it still opens: checking the tag is a separate
  // step that the caller has to take.
  const auto theirs = unseal_pair_reply(joiner, from_hex(answer->find("theirs")->as_string()));
  ASSERT_TRUE(theirs.ok()) << theirs.error().message();
  EXPECT_EQ(theirs->relay_url, "http://relay");
}

}  // namespace
}  // namespace zelto::pairing
