/*
 * Checks the two sealed forms: boxes, sealed to a public key and opened with its secret, and
 * envelopes, sealed and opened with one shared key and a kind. The tests go from typed records to
 * exact sizes and error texts, then to a published vector and a second implementation. Round trips
 * alone would pass if sealing and opening changed together; the last two tests catch that, because
 * they fix the bytes seen from outside.
 */
#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/tests/support/hex_bytes.hpp"
#include "runner/tests/support/filled_key.hpp"
#include "runner/tests/support/sample_jobs.hpp"

namespace zelto::sealing {
namespace {

using testing::from_hex;
using testing::to_hex;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

keys::SecretKey account_key(std::uint8_t fill) { return testing::filled_key(fill); }

// The job carries the signing key text of the machine passed in, so jobs of two machines differ.
roster::Job sample_job(const keys::MachineKeys& sender) {
  return testing::sample_job(sender.signing_public_key_text());
}

TEST(Sealing, RecordsRoundTrip) {
  const keys::MachineKeys machine = keys::generate_machine_keys();
  // Sealing needs just this public text, while opening below takes the whole machine keys.
  const std::string to = machine.box_public_key_text();
  const roster::Job job = sample_job(machine);
  EXPECT_EQ(*unseal_job(machine, *seal_job(to, job)), job);
  // The body has members out of alphabetical order, a nested object and a null, so a writer that
  // drops nulls or flattens values would fail the comparison. 12.25 is exact in binary, which lets
  // the time be compared with plain equality.
  roster::Request request{"req-1", "memory.read", machine.signing_public_key_text(),
                          *json::parse(R"({"b":[1,{"z":null,"a":"x"}],"a":true})"), 12.25, std::nullopt};
  EXPECT_EQ(*unseal_request(machine, *seal_request(to, request)), request);
  const roster::Response response{"req-1", json::Value("done"), std::nullopt};
  EXPECT_EQ(*unseal_response(machine, *seal_response(to, response)), response);
  const roster::JobCancel cancel{"job-1"};
  EXPECT_EQ(*unseal_job_cancel(machine, *seal_job_cancel(to, cancel)), cancel);
  const roster::JobResult result{"job-1", "chat-1", "bot-1", "sent"};
  EXPECT_EQ(*unseal_job_result(machine, *seal_job_result(to, result)), result);

  // The account key to the identity's content-box key.
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const keys::SecretKey account = keys::random_secret();
  auto key_blob = seal_to_key(identity.box_public_key_text(), account.bytes());
  ASSERT_TRUE(key_blob.ok());
  // A sealed box adds 48 bytes, a 32-byte one-time public key and a 16-byte authentication tag, so
  // a 32-byte account key becomes 32 + 48 = 80.
  EXPECT_EQ(key_blob->size(), 80u);
  auto opened = unseal_with_key(identity.box_secret(), *key_blob);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(to_hex(*opened), to_hex(account.bytes()));

  const keys::SecretKey key = account_key(7);
  const chat::ChatBlob chat_blob = chat::RemoveOp{"chat-1", "msg-2"};
  // The kind is given both when sealing and when opening, and the two must match; LayoutTable
  // covers the case where they differ.
  EXPECT_EQ(*open_chat_blob(key.bytes(), kind_chat, *seal_chat_blob(key.bytes(), kind_chat, chat_blob)), chat_blob);
  roster::RosterBlob roster_blob;
  roster_blob.updated_at = 3.5;
  EXPECT_EQ(*open_roster_blob(key.bytes(), kind_roster, *seal_roster_blob(key.bytes(), kind_roster, roster_blob)),
            roster_blob);
  roster::MachineBlob machine_blob;
  machine_blob.device = {machine.signing_public_key_text(), "Ada", "ThinkPad", "linux", "6.1", to, {}, 1700000000};
  EXPECT_EQ(*open_machine_blob(key.bytes(), kind_machine,
                               *seal_machine_blob(key.bytes(), kind_machine, machine_blob)),
            machine_blob);
  // The bytes 0 and 255 and the trailing zero show that file content is handled by length, not as
  // text that ends at a zero or must be UTF-8.
  const std::vector<std::uint8_t> file = {0, 1, 2, 255, 0};
  EXPECT_EQ(*open_envelope(key.bytes(), kind_file, *seal_envelope(key.bytes(), kind_file, file)), file);
}

TEST(Sealing, LayoutTable) {
  const keys::MachineKeys machine = keys::generate_machine_keys();
  const keys::MachineKeys other = keys::generate_machine_keys();
  const keys::SecretKey key = account_key(1);

  // Empty content is valid and leaves just the overhead: 32 + 16 = 48 bytes for a box here, and 24
  // bytes of nonce + 16 of tag = 40 for the envelope below.
  auto box = seal_to_key(machine.box_public_key_text(), {});
  ASSERT_TRUE(box.ok());
  EXPECT_EQ(box->size(), 48u);
  EXPECT_TRUE(unseal_with_key(machine.box_secret(), *box)->empty());
  auto envelope = seal_envelope(key.bytes(), kind_chat, {});
  ASSERT_TRUE(envelope.ok());
  EXPECT_EQ(envelope->size(), 40u);
  EXPECT_TRUE(open_envelope(key.bytes(), kind_chat, *envelope)->empty());

  const auto sealed = *seal_envelope(key.bytes(), kind_roster, bytes_of("{}"));
  // One envelope that must not open, with the kind and key to try and the exact error text
  // expected.
  struct EnvelopeCase {
    const char* name;
    std::vector<std::uint8_t> envelope;
    std::string_view kind;
    keys::SecretKey key;
    std::string_view error;
  };
  // The length error ends at 24 bytes, the size of the nonce alone. From 25 bytes on, decryption
  // is tried and fails, even at 39, which is one byte short of nonce plus tag. A wrong kind, a
  // wrong key and damage share one error text, so callers can't tell them apart.
  std::vector<EnvelopeCase> envelope_cases = {
      {"24 bytes", std::vector<std::uint8_t>(24, 1), kind_chat, key, envelope_too_short_text},
      {"25 bytes", std::vector<std::uint8_t>(25, 1), kind_chat, key, decryption_failed_text},
      {"39 bytes", std::vector<std::uint8_t>(39, 1), kind_chat, key, decryption_failed_text},
      {"other kind", sealed, kind_chat, key, decryption_failed_text},
      {"other key", sealed, kind_roster, account_key(2), decryption_failed_text},
  };
  std::vector<std::uint8_t> changed = sealed;
  // The envelope is 24 + 2 + 16 = 42 bytes long, so index 30 falls in the tag, which starts at 26.
  changed[30] ^= 1;
  envelope_cases.push_back({"changed byte", changed, kind_roster, key, decryption_failed_text});
  for (const EnvelopeCase& c : envelope_cases) {
    auto opened = open_envelope(c.key.bytes(), c.kind, c.envelope);
    // An assert, because reading the error below makes sense only for a result that failed.
    ASSERT_FALSE(opened.ok()) << c.name;
    EXPECT_EQ(opened.error().message(), c.error) << c.name;
  }

  const auto sealed_box = *seal_to_key(machine.box_public_key_text(), bytes_of("hello"));
  // Both entries are 47 bytes, one less than the smallest possible box; the second is cut from a
  // good box, so it fails for its length and not for a foreign key.
  std::vector<std::vector<std::uint8_t>> bad_boxes = {
      std::vector<std::uint8_t>(47, 3), std::vector<std::uint8_t>(sealed_box.begin(), sealed_box.begin() + 47)};
  // The box is 5 + 48 = 53 bytes, so steps of 13 flip indexes 0, 13, 26, 39 and 52: three in the
  // one-time public key, one in the tag and one in the content. Each part of the layout is hit at
  // least once.
  for (std::size_t i = 0; i < sealed_box.size(); i += 13) {
    std::vector<std::uint8_t> flipped = sealed_box;
    flipped[i] ^= 0x80;
    bad_boxes.push_back(flipped);
  }
  for (const auto& bad : bad_boxes) {
    EXPECT_EQ(unseal_with_key(machine.box_secret(), bad).error().message(), unseal_failed_text) << to_hex(bad);
  }
  // An undamaged box opened with another machine's secret gives the same error as a damaged one.
  EXPECT_EQ(unseal_with_key(other.box_secret(), sealed_box).error().message(), unseal_failed_text);

  const std::string key_text = machine.box_public_key_text();
  // The check is on the decoded length, so one byte over and one byte under 32 are both tried. The
  // texts themselves are valid base64url and differ from a good key in length alone.
  const std::string long_key = encode_base64url(std::vector<std::uint8_t>(33, 9));
  const std::string short_key = encode_base64url(std::vector<std::uint8_t>(31, 9));
  for (const std::string& recipient : {long_key, short_key}) {
    EXPECT_EQ(seal_to_key(recipient, bytes_of("x")).error().message(), "expected 32 bytes");
    // The record function passes on the error of the box layer unchanged.
    EXPECT_EQ(seal_job(recipient, sample_job(machine)).error().message(), "expected 32 bytes");
  }
  // Trailing equals signs on the recipient's key text are accepted.
  EXPECT_TRUE(seal_to_key(key_text + "==", bytes_of("x")).ok());

  // Equal content must not give equal bytes: a box gets a fresh one-time key pair and an envelope
  // a fresh nonce. A fixed nonce under a shared key would break the secrecy of the envelopes.
  EXPECT_NE(*seal_to_key(key_text, bytes_of("same")), *seal_to_key(key_text, bytes_of("same")));
  EXPECT_NE(*seal_envelope(key.bytes(), kind_chat, bytes_of("same")),
            *seal_envelope(key.bytes(), kind_chat, bytes_of("same")));

  // A job text without a required member: the reader's own message.
  auto incomplete = seal_to_key(key_text, bytes_of(R"({"id":"job-1"})"));
  auto job = unseal_job(machine, *incomplete);
  ASSERT_FALSE(job.ok());
  EXPECT_NE(job.error().message().find("missing field"), std::string::npos) << job.error().message();
}

// draft-irtf-cfrg-xchacha-03 section A.3.1, nonce first as an envelope.
TEST(Sealing, EnvelopeOpensTheXChaChaDraftVector) {
  std::string key_hex, nonce_hex = "404142434445464748494a4b4c4d4e4f5051525354555657";
  // Builds the 32 key bytes 80, 81 and so on up to 9f; the fixed-size span used to open the
  // envelope relies on that length.
  for (int b = 0x80; b <= 0x9f; ++b) key_hex += to_hex(std::vector<std::uint8_t>{static_cast<std::uint8_t>(b)});
  const auto key = from_hex(key_hex);
  const auto associated = from_hex("50515253c0c1c2c3c4c5c6c7");
  const auto envelope = from_hex(
      nonce_hex +
      "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb"
      "96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
      "c0875924c1c7987947deafd8780acf49");
  // The vector's associated data goes in as the kind, so this passes only if the kind is used as
  // associated data byte for byte, with nothing added to it.
  auto opened = open_envelope(std::span<const std::uint8_t, 32>(key.data(), 32), keys::bytes_text(associated), envelope);
  ASSERT_TRUE(opened.ok()) << opened.error().message();
  EXPECT_EQ(keys::bytes_text(*opened),
            "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the future, sunscreen "
            "would be it.");
}

// python3-nacl (the same libsodium, through its own bindings) opens ours
// and seals for us, both forms.
TEST(Sealing, InteroperatesWithPyNaCl) {
  const keys::MachineKeys ours = keys::generate_machine_keys();
  const keys::SecretKey key = account_key(0x42);
  const auto box = *seal_to_key(ours.box_public_key_text(), bytes_of("to python"));
  const auto envelope = *seal_envelope(key.bytes(), kind_roster, bytes_of("roster text"));
  // Binary values cross to Python as hex, since JSON strings can't hold arbitrary bytes.
  json::Object input{{"box_secret", json::Value(to_hex(ours.box_secret().bytes()))},
                     {"box_public", json::Value(to_hex(ours.derive_box_public_key()))},
                     {"box", json::Value(to_hex(box))},
                     {"key", json::Value(to_hex(key.bytes()))},
                     {"envelope", json::Value(to_hex(envelope))}};
  // The script splits the envelope at byte 24 and writes the kinds out as the plain bytes "roster"
  // and "chat". That ties down the layout and the kind texts: changing either here would leave
  // envelopes sealed earlier unable to open.
  auto output = testing::run_python_oracle(R"py(
import json, sys, os
try:
    from nacl.public import PrivateKey, PublicKey, SealedBox
    from nacl import bindings
except ImportError:
    print("python3-nacl is missing: install the Debian package python3-nacl"); sys.exit(1)
i = json.load(open(sys.argv[1]))
h = bytes.fromhex
opened = SealedBox(PrivateKey(h(i["box_secret"]))).decrypt(h(i["box"]))
env = h(i["envelope"])
plain = bindings.crypto_aead_xchacha20poly1305_ietf_decrypt(env[24:], b"roster", env[:24], h(i["key"]))
nonce = os.urandom(24)
theirs_env = nonce + bindings.crypto_aead_xchacha20poly1305_ietf_encrypt(b"from python", b"chat", nonce, h(i["key"]))
theirs_box = SealedBox(PublicKey(h(i["box_public"]))).encrypt(b"sealed by python")
print(json.dumps({"opened": opened.decode(), "plain": plain.decode(),
                  "envelope": theirs_env.hex(), "box": theirs_box.hex()}))
)py",
                                           json::write_compact(json::Value(input)));
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  auto reply = json::parse(*output);
  ASSERT_TRUE(reply.ok()) << *output;
  EXPECT_EQ(reply->find("opened")->as_string(), "to python");
  EXPECT_EQ(reply->find("plain")->as_string(), "roster text");
  // Python sealed this one as "chat", so the two kinds are each tried in one direction.
  EXPECT_EQ(keys::bytes_text(*open_envelope(key.bytes(), kind_chat, from_hex(reply->find("envelope")->as_string()))),
            "from python");
  EXPECT_EQ(keys::bytes_text(*unseal_with_key(ours.box_secret(), from_hex(reply->find("box")->as_string()))),
            "sealed by python");
}

}  // namespace
}  // namespace zelto::sealing
