/*
 * Follows create_identity from the given name to its results: two private files, the record held
 * in memory, the lead bot, the sealed outbox entries, the events and the returned phrase. The
 * tests compare these with each other, so a key that reached one place but not another is noticed.
 * The lead bot is added through a function passed in, mostly a fake that counts its calls and can
 * be told to fail. A failed file write undoes the creation, while a failed bot does not.
 */
#include "runner/src/state/identity/create_identity.hpp"

#include <gtest/gtest.h>

#include "base/src/json/parse.hpp"
#include "base/src/json/write.hpp"
#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/python_oracle.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/short_fingerprint.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/sealing/envelope.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace zelto::identity {
namespace {

using testing::AppFixture;
using testing::FakeAddBot;

// The app starts unopened so that the key choice is made before open, and no test begins with an
// identity.
struct CreateFixture : ::testing::Test {
  AppFixture f{AppFixture::Unopened{}};
  FakeAddBot add_bot;

  CreateFixture() {
    f.use_production_keys();
    f.open();
  }

  std::filesystem::path identity_path() const { return data_folder::identity_json_path(f.home()); }
  std::filesystem::path machine_path() const { return data_folder::machine_json_path(f.home()); }
};

// Puts one space between groups and none in front, which gives the phrase as one text for the
// parser and the Python script.
std::string joined(const std::vector<std::string>& groups) {
  std::string out;
  for (const auto& g : groups) out += (out.empty() ? "" : " ") + g;
  return out;
}

TEST_F(CreateFixture, MakesTheIdentityAndEveryRecordOffline) {
  auto phrase = create_identity(f.app(), "  Ada  ", add_bot.function());
  ASSERT_TRUE(phrase.ok()) << phrase.error().full_text();
  // A 32-byte secret takes 52 base32 symbols, which makes thirteen groups of four.
  ASSERT_EQ(phrase->size(), 13u);

  // The files, private to the user.
  for (const auto& path : {identity_path(), machine_path()}) {
    ASSERT_TRUE(std::filesystem::exists(path)) << path;
    // The mask leaves the nine access bits, which must be exactly 0600: one bit for group or
    // others fails the test.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  }
  const MachineFile machine = *read_machine_file(machine_path()).record;
  const IdentityFile identity_file = *read_identity_file(identity_path()).record;
  EXPECT_FALSE(machine.registered);
  EXPECT_FALSE(machine.relay_url.has_value());
  // The name is kept as typed, blanks included. Only a name that is blank throughout is replaced,
  // as a later test shows.
  EXPECT_EQ(machine.name, "  Ada  ");
  // The manual clock still stands at its start, so both files carry exactly this time.
  EXPECT_EQ(machine.created_at, testing::ManualClock::kWallStart.count());
  EXPECT_EQ(identity_file.created_at, testing::ManualClock::kWallStart.count());
  // Memory and disk must agree, since other code reads the record from the app and a restart reads
  // it from the file.
  EXPECT_EQ(identity::machine_record(f.app()), machine);
  EXPECT_TRUE(identity::holds_identity_file(f.app()));

  // The phrase is the identity.
  const keys::IdentityKeys identity(*keys::parse_backup_phrase(joined(*phrase)));
  // Keys rebuilt from the phrase alone must give the secret in identity.json and both public keys
  // in machine.json; otherwise the phrase could not restore this identity.
  EXPECT_EQ(identity.secret_text(), identity_file.master_secret);
  EXPECT_EQ(identity.signing_public_key_text(), machine.identity_pubkey);
  EXPECT_EQ(identity.box_public_key_text(), machine.content_pubkey);
  const keys::MachineKeys machine_keys = *keys::machine_keys_from_text(machine.machine_secret);
  // The Device is named by the public signing key of the machine, not of the identity. The same
  // text returns below as the device's id, the bot's runner and part of the machine slot's name.
  const std::string device_id = machine_keys.signing_public_key_text();

  // The roster: this Device and the lead bot in a pinned chat.
  const auto state = f.app().roster.state.with_lock([](const roster::RosterState& s) { return s; });
  ASSERT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.devices[0].id, device_id);
  EXPECT_EQ(state.devices[0].box_pubkey, machine_keys.box_public_key_text());
  ASSERT_EQ(state.bots.size(), 1u);
  const roster::Bot& chef = state.bots[0];
  EXPECT_EQ(chef.name, "Chef");
  EXPECT_TRUE(chef.description.starts_with("Chief of staff. Plans the work and delegates each task to the right teammate"));
  EXPECT_EQ(chef.symbol_name, "sparkles");
  EXPECT_EQ(chef.accent, "indigo");
  EXPECT_EQ(chef.provider, "deepseek");
  EXPECT_EQ(chef.runner_id, device_id);
  EXPECT_TRUE(chef.instructions.empty());
  // All four are optional, and the expectation fails as soon as one of them is set.
  EXPECT_FALSE(chef.model || chef.thinking || chef.workdir || chef.avatar);
  ASSERT_EQ(state.chats.size(), 1u);
  EXPECT_TRUE(state.chats[0].meta.is_pinned);

  // The outbox: the account key, signed by the identity and sealed to it,
  // the machine blob, one roster blob.
  const auto outbox = testing::drain_outbox(f.app());
  // The order matters here: the account key comes first, then the two blobs that can be opened
  // only with it.
  ASSERT_EQ(outbox.size(), 3u);
  EXPECT_EQ(outbox[0].kind, "key");
  EXPECT_FALSE(outbox[0].recipient || outbox[0].slot_name || outbox[0].group_name);
  // Opens the entry in two steps: the identity's box secret unseals it, then the identity's
  // signing key checks the signature inside. The key that comes out must equal the account key in
  // machine.json, so the phrase is enough to get at the account.
  const auto account = sealing::unseal_with_key(identity.box_secret(), outbox[0].ciphertext);
  ASSERT_TRUE(account.ok());
  const identity::OpenedAccountKey opened =
      identity::read_account_key_plaintext(keys::VerifyingKey{identity.signing_public_key()}, *account);
  ASSERT_EQ(opened.kind, identity::KeyPlaintext::signed_key);
  EXPECT_EQ(encode_base64url(opened.key->bytes()), machine.account_dek);
  EXPECT_EQ(outbox[1].kind, "machine");
  EXPECT_EQ(outbox[1].slot_name, "machine-" + device_id);
  EXPECT_EQ(outbox[2].kind, "roster");
  const auto key = *identity::load_account_key(f.app());
  // The blobs are opened with the account key and with their own kind, which is passed in beside
  // the ciphertext.
  EXPECT_TRUE(sealing::open_envelope(key, "machine", outbox[1].ciphertext).ok());
  EXPECT_TRUE(sealing::open_envelope(key, "roster", outbox[2].ciphertext).ok());

  const auto events = f.take_events();
  // Earlier events are allowed, so only the last two are compared: identity.changed first, then a
  // snapshot, of which just the beginning is checked.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], R"({"event":"identity.changed","data":{"has_identity":true}})");
  EXPECT_TRUE(events.back().starts_with(R"({"event":"snapshot")")) << events.back();
}

TEST_F(CreateFixture, TheRostersAddBotGivesTheLeadBotItsPinnedDirectChat) {
  // Uses the roster's own function instead of the fake, so the bot's id and its chat come from the
  // code that really adds bots.
  ASSERT_TRUE(create_identity(f.app(), "Ada", roster_add_bot()).ok());
  const auto state = f.app().roster.state.with_lock([](const roster::RosterState& s) { return s; });
  ASSERT_EQ(state.bots.size(), 1u);
  EXPECT_EQ(state.bots[0].name, "Chef");
  EXPECT_TRUE(state.bots[0].id.starts_with("bot-")) << state.bots[0].id;
  ASSERT_EQ(state.chats.size(), 1u);
  EXPECT_EQ(state.chats[0].meta.kind, "dm");
  EXPECT_EQ(state.chats[0].meta.bot_ids, std::vector<std::string>{state.bots[0].id});
  EXPECT_TRUE(state.chats[0].meta.is_pinned);
}

TEST_F(CreateFixture, TheRelayUrlInForceIsRecordedAndTheRelayHearsNothing) {
  testing::FakeRelay relay;
  f.set_variable("ZELTO_RELAY_URL", relay.url());
  ASSERT_TRUE(create_identity(f.app(), std::nullopt, add_bot.function()).ok());
  EXPECT_EQ(read_machine_file(machine_path()).record->relay_url, relay.url());
  // The address is only written down; creating an identity sends no request even when a relay is
  // set and running.
  EXPECT_EQ(relay.request_count(), 0u);
}

TEST_F(CreateFixture, ABlankNameGivesTheComputersName) {
  // The bytes E3 80 80 are U+3000, the ideographic space, so blank covers more than ASCII blanks.
  const std::string cases[] = {"", "   ", "\xE3\x80\x80", " \t\xE3\x80\x80\n"};
  for (const std::string& name : cases) {
    // Creation refuses to run over an existing identity, so each round has to start without one.
    // The forget_identity call at the end of the round sees to that.
    ASSERT_TRUE(f.app().identity.file.with_lock([](auto& i) { return !i; }));
    ASSERT_TRUE(create_identity(f.app(), name, add_bot.function()).ok()) << name;
    EXPECT_EQ(identity::machine_record(f.app())->name, AppFixture::test_machine_description().name) << name;
    ASSERT_TRUE(identity::forget_identity(f.app()).ok());
  }
}

TEST_F(CreateFixture, ASecondCreationChangesNothing) {
  ASSERT_TRUE(create_identity(f.app(), std::nullopt, add_bot.function()).ok());
  const std::string identity_before = testing::file_text(identity_path());
  const std::string machine_before = testing::file_text(machine_path());
  auto again = create_identity(f.app(), std::nullopt, add_bot.function());
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(), "This Device already has an identity. Remove " + f.home().string() + " first.");
  EXPECT_EQ(testing::file_text(identity_path()), identity_before);
  EXPECT_EQ(testing::file_text(machine_path()), machine_before);
  // One call in total, from the first creation: the second was refused before it reached the bot.
  EXPECT_EQ(*add_bot.calls, 1);
}

TEST(CreateIdentityText, NamesTheFolderAsUtf8) {
  EXPECT_EQ(identity_exists_text("/home/ada/.zelto"),
            "This Device already has an identity. Remove /home/ada/.zelto first.");
  // FF is no valid UTF-8 and is shown as the replacement character, EF BF BD. Both literals are
  // split before the b, which would otherwise be read as part of the hex escape.
  EXPECT_EQ(identity_exists_text("/tmp/a\xFF" "b"), "This Device already has an identity. Remove /tmp/a\xEF\xBF\xBD" "b first.");
}

TEST_F(CreateFixture, AFailedWriteTakesTheIdentityOutAgain) {
  // machine.json cannot be replaced while a folder stands in its place.
  std::filesystem::create_directories(machine_path() / "blocker");
  // The identity must vanish from memory and disk together. If identity.json stayed behind, the
  // retry at the end would be refused as a second creation.
  auto created = create_identity(f.app(), std::nullopt, add_bot.function());
  ASSERT_FALSE(created.ok());
  EXPECT_FALSE(identity::holds_machine_record(f.app()));
  EXPECT_FALSE(identity::holds_identity_file(f.app()));
  EXPECT_FALSE(std::filesystem::exists(identity_path()));
  EXPECT_TRUE(std::filesystem::is_directory(machine_path()));
  // The bot is added only after both files are written, so a failed write leaves nothing in the
  // roster to take back.
  EXPECT_EQ(*add_bot.calls, 0);
  // Once the obstacle is gone, creation works.
  std::filesystem::remove_all(machine_path());
  EXPECT_TRUE(create_identity(f.app(), std::nullopt, add_bot.function()).ok());
}

TEST_F(CreateFixture, AFailedLeadBotIsLoggedAndCreationGoesOn) {
  add_bot.failure = "the roster is full";
  // The filter lets through only warnings of the identity code, so the count of one line below is
  // not upset by other logging.
  testing::LogCapture capture("zelto::identity=warn");
  ASSERT_TRUE(create_identity(f.app(), std::nullopt, add_bot.function()).ok());
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("WARN creating the lead bot error=the roster is full"), std::string::npos) << lines[0];
  EXPECT_TRUE(f.app().roster.state.with_lock([](const roster::RosterState& s) { return s.bots.empty(); }));
  const auto outbox = testing::drain_outbox(f.app());
  ASSERT_EQ(outbox.size(), 2u);  // no roster blob without the bot
}

// The phrase alone, in a script of its own (base32, HKDF, Ed25519 from
// python3-cryptography), gives the identity's public key and its id.
TEST_F(CreateFixture, PythonReadsThePhraseToTheSameIdentity) {
  auto phrase = create_identity(f.app(), std::nullopt, add_bot.function());
  ASSERT_TRUE(phrase.ok());
  // The script drops all but letters and digits from the phrase, pads the symbols to a multiple of
  // 8 and decodes them. One expand round, ending in the counter byte 01, is enough because a seed
  // is 32 bytes, the size of one SHA-256 digest. The raw literal hands that escape to Python
  // unchanged. The id is made from the first 8 bytes of the hash of the key's base64url text, not
  // of its raw bytes, and so has 16 hex digits.
  auto output = testing::run_python_oracle(R"py(
import base64, hashlib, hmac, json, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives import serialization
phrase = open(sys.argv[1]).read()
symbols = "".join(c for c in phrase if c.isascii() and c.isalnum()).upper()
secret = base64.b32decode(symbols + "=" * (-len(symbols) % 8))
prk = hmac.new(b"zelto-v2", secret, hashlib.sha256).digest()
seed = hmac.new(prk, b"identity/sign\x01", hashlib.sha256).digest()
public = Ed25519PrivateKey.from_private_bytes(seed).public_key().public_bytes(
    serialization.Encoding.Raw, serialization.PublicFormat.Raw)
text = base64.urlsafe_b64encode(public).rstrip(b"=").decode()
print(json.dumps({"identity_pubkey": text, "identity_id": hashlib.sha256(text.encode()).digest()[:8].hex()}))
)py",
                                           joined(*phrase));
  ASSERT_TRUE(output.ok()) << output.error().full_text();
  auto reply = json::parse(*output);
  ASSERT_TRUE(reply.ok());
  const std::string identity_pubkey = identity::machine_record(f.app())->identity_pubkey;
  EXPECT_EQ(reply->find("identity_pubkey")->as_string(), identity_pubkey);
  EXPECT_EQ(reply->find("identity_id")->as_string(), short_fingerprint(identity_pubkey));
}

}  // namespace
}  // namespace zelto::identity
