/*
 * Tests bringing an identity back onto a Device from its backup phrase, with a fake relay on the
 * other side. The phrase yields the identity's keys, a new machine registers and signs in with the
 * relay, and the account key is taken from the listed key blobs. The first test checks that choice
 * alone, the next ones check refusals, and the last two check a full restore and a round trip
 * between two Devices. Throughout the failures the Device must keep the files and the stored
 * roster it had before.
 */
#include "runner/src/devices/identity_restore/restore_identity.hpp"

#include <gtest/gtest.h>

#include "base/src/base/async/spawn.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/state/identity/identity_state.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/identity/create_identity.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/keys/backup_phrase.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/tests/support/fake_relay.hpp"
#include "runner/tests/support/identity_fixture.hpp"

namespace zelto::identity_restore {
namespace {

using testing::AppFixture;
using testing::FakeRelay;
using testing::FakeReply;

// Puts single spaces between the groups. Other tests add outer white space or use dashes, which
// restoring accepts as well.
std::string phrase_of(const keys::IdentityKeys& identity) {
  std::string out;
  for (const auto& group : keys::format_backup_phrase(identity.secret())) out += (out.empty() ? "" : " ") + group;
  return out;
}

// Sealing takes only the recipient's public key, so a blob that opens says nothing about who made
// it. The search therefore needs a signature inside.
std::string sealed_text(std::string_view recipient, std::span<const std::uint8_t> bytes) {
  return encode_base64url(*sealing::seal_to_key(recipient, bytes));
}

// The signature goes inside the seal: the key is signed first, and the signed bytes are then
// sealed to the recipient.
std::string signed_text(const keys::IdentityKeys& signer, std::string_view recipient, const keys::SecretKey& key) {
  return sealed_text(recipient, identity::signed_account_key(signer, key.bytes()));
}

// Only a key the identity signed counts; every other key that opens is
// counted as unvouched, whatever its place in the listing.
TEST(SearchAccountKey, TakesTheLastKeyTheIdentitySigned) {
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const keys::IdentityKeys relay_own = keys::generate_identity_keys();
  const keys::SecretKey a = keys::random_secret();
  const keys::SecretKey b = keys::random_secret();
  const keys::SecretKey planted = keys::random_secret();
  const std::string to = identity.box_public_key_text();
  // All the blobs share the same id and the remaining fields, so the search can tell them apart by
  // content and position alone.
  const auto blob = [](std::string ciphertext) { return roster::BlobIn{"id", "key", std::nullopt, 1, std::move(ciphertext), 0}; };
  std::vector<std::uint8_t> flipped = identity::signed_account_key(identity, a.bytes());
  // Changes one bit and leaves the signature as it was, so the blob still opens but the signature
  // no longer fits.
  flipped[0] ^= 1;
  struct Case {
    const char* name;
    std::vector<roster::BlobIn> blobs;
    std::optional<keys::SecretKey> key;
    std::size_t unvouched;
  };
  // A key is unvouched when its blob opens to a usable form without the identity's signature. Text
  // that does not decode, a blob sealed to someone else and content of 31 bytes are skipped and
  // not counted. The added "==" shows that base64 padding is accepted.
  const Case cases[] = {
      {"signed", {blob(signed_text(identity, to, a))}, a, 0},
      {"the last signed of two", {blob(signed_text(identity, to, a)), blob(signed_text(identity, to, b) + "==")}, b, 0},
      {"a 32-byte key after the signed one",
       {blob(signed_text(identity, to, a)), blob(sealed_text(to, planted.bytes()))}, a, 1},
      {"signed by another key pair", {blob(signed_text(relay_own, to, planted)), blob(signed_text(identity, to, a))}, a, 1},
      {"a changed key under the signature", {blob(sealed_text(to, flipped))}, std::nullopt, 1},
      {"only 32-byte keys", {blob(sealed_text(to, a.bytes())), blob(sealed_text(to, b.bytes()))}, std::nullopt, 2},
      {"sealed to another, garbled, short",
       {blob(signed_text(identity, relay_own.box_public_key_text(), a)), blob("+not/base64url"),
        blob(sealed_text(to, std::vector<std::uint8_t>(31, 7)))},
       std::nullopt, 0},
      {"none", {}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const identity::AccountKeySearch search = identity::search_account_key(identity, c.blobs);
    EXPECT_EQ(search.key, c.key);
    EXPECT_EQ(search.unvouched, c.unvouched);
  }
}

// One Device, one relay and one identity that exists only as keys, not yet on the Device. It is
// kept apart from the test class so that the table test can build a new one for each row.
struct RestoreSetup {
  AppFixture f{AppFixture::Unopened{}};
  FakeRelay relay;
  testing::TestLoop loop;
  const keys::IdentityKeys identity = keys::generate_identity_keys();
  const keys::SecretKey account = keys::random_secret();

  RestoreSetup() {
    // The app starts unopened because the choice of keys has to be made before opening.
    f.use_production_keys();
    f.open();
    // The Device's earlier roster, which a failed restore must leave.
    f.add_bot(AppFixture::sample_bot("b-old"));
    // Saved to the store, so the failure tests can expect exactly one stored bot afterwards.
    EXPECT_TRUE(roster::save_state(f.app()).ok());
  }

  // Called by the tests that need it and not by the constructor, so that the case without a relay
  // URL can exist.
  void use_relay() { f.set_variable("ZELTO_RELAY_URL", relay.url()); }
  // The blob a first Device would have left: the account key signed by the identity and sealed to
  // that same identity.
  void put_key_blob() { relay.put_blob("key", signed_text(identity, identity.box_public_key_text(), account)); }

  Status restore(std::string phrase, std::optional<std::string> name = std::nullopt) {
    return loop.run(restore_identity(f.app(), std::move(name), std::move(phrase)));
  }

  // Reads the store itself and not the roster in memory. A load that fails counts as 0, which the
  // failure tests notice because they expect 1.
  std::size_t stored_bots() {
    auto loaded = store::load_local_store(f.app().store);
    return loaded.ok() ? loaded->bots.size() : 0;
  }
};

struct RestoreFixture : RestoreSetup, ::testing::Test {};

TEST(RestoreFailures, Table) {
  struct Case {
    const char* name;
    std::function<void(RestoreSetup&)> arrange;
    std::function<std::string(RestoreSetup&)> phrase;
    std::string error;  // a prefix for "relay unreachable: "
    bool asks_relay;
  };
  const auto good = [](RestoreSetup& r) { return phrase_of(r.identity); };
  // The rows also fix the order of the checks. The row without a relay URL carries a bad phrase as
  // well, yet the URL is what gets reported. Problems found on the Device itself end the restore
  // before the relay receives a request.
  const Case cases[] = {
      {"machine record present", [](RestoreSetup& r) { r.use_relay(); r.put_key_blob(); r.f.give_machine_record(); },
       good, "This Device already has an identity.", false},
      {"no relay URL", [](RestoreSetup&) {}, [](RestoreSetup&) { return std::string("garbage 0189"); },
       "Set a relay URL first. Restoring unwraps the account key from the relay.", false},
      {"wrong length", [](RestoreSetup& r) { r.use_relay(); },
       [](RestoreSetup& r) { return phrase_of(r.identity).substr(0, 60); }, "Backup phrase has the wrong length", false},
      {"not a phrase", [](RestoreSetup& r) { r.use_relay(); }, [](RestoreSetup&) { return std::string("hello 1"); },
       "That does not look like a Zelto backup phrase", false},
      {"attestation refused",
       [](RestoreSetup& r) {
         // The relay's refusal is passed on word for word: the "error" text of the scripted body
         // is the message expected.
         r.use_relay();
         r.relay.script("POST /v1/identities", FakeReply::with_body(403, R"({"error":"bad attestation"})"));
       },
       good, "bad attestation", true},
      {"no key blob", [](RestoreSetup& r) { r.use_relay(); r.relay.put_blob("roster", "AAAA"); }, good,
       std::string(no_account_key_text), true},
      {"only a key anyone could have sealed",
       [](RestoreSetup& r) {
         // The sealed key is the right one and opens, but it has no signature, so its message
         // differs from the one for a missing key.
         r.use_relay();
         r.relay.put_blob("key", sealed_text(r.identity.box_public_key_text(), r.account.bytes()));
       },
       good, std::string(no_signed_account_key_text), true},
      {"sign-in refused",
       [](RestoreSetup& r) {
         r.use_relay();
         r.relay.script("POST /v1/auth/verify", FakeReply::with_body(401, R"({"error":"bad signature"})"));
       },
       good, "bad signature", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreSetup r;
    c.arrange(r);
    // Taken before the restore because one row starts with a machine record. That file must still
    // be there afterwards, and in the other rows none may appear.
    const bool had_machine = identity::holds_machine_record(r.f.app());
    const Status restored = r.restore(c.phrase(r));
    ASSERT_FALSE(restored.ok());
    EXPECT_EQ(restored.error().message(), c.error);
    EXPECT_EQ(r.relay.request_count() > 0, c.asks_relay);
    EXPECT_FALSE(std::filesystem::exists(data_folder::identity_json_path(r.f.home())));
    EXPECT_EQ(std::filesystem::exists(data_folder::machine_json_path(r.f.home())), had_machine);
    EXPECT_EQ(r.stored_bots(), 1u);
    EXPECT_FALSE(identity::holds_identity_file(r.f.app()));
  }
}

TEST_F(RestoreFixture, ARelayThatIsDownIsUnreachable) {
  std::string gone;
  {
    // The relay lives just long enough to give its address. After the block nothing listens there,
    // so connecting fails.
    FakeRelay down;
    gone = down.url();
  }
  f.set_variable("ZELTO_RELAY_URL", gone);
  const Status restored = restore(phrase_of(identity));
  ASSERT_FALSE(restored.ok());
  EXPECT_TRUE(restored.error().message().starts_with("relay unreachable: ")) << restored.error().message();
  EXPECT_EQ(stored_bots(), 1u);
}

TEST_F(RestoreFixture, RestoresAsARegisteredMachineOfTheIdentity) {
  use_relay();
  put_key_blob();
  // Clears the events of the setup, so the names read at the end come from the restore.
  f.take_events();
  const std::uint64_t generation = f.app().sync_wake.generation();
  // A sync task waiting for its wake-up.
  bool woken = false;
  // The lambda is kept in a variable because its coroutine goes on using the captures through it
  // after the first suspension.
  auto waiter = [&]() -> Task<void> {
    co_await f.app().sync_wake.wait();
    woken = true;
  };
  auto waiting = loop.start(waiter());
  // Lets the task reach its wait before the restore begins; otherwise the test would not show that
  // a waiting task is woken.
  loop.run_until_idle();
  ASSERT_FALSE(woken);

  const Status restored = restore("  " + phrase_of(identity) + "\n", "Ben");
  ASSERT_TRUE(restored.ok()) << restored.error().full_text();
  // The wake-up only makes the task ready, and the loop has to turn once more for it to run.
  loop.run_until_idle();
  EXPECT_TRUE(woken);
  // The waiting task was woken without the generation moving on.
  EXPECT_EQ(f.app().sync_wake.generation(), generation);

  const identity::MachineFile machine = *identity::read_machine_file(data_folder::machine_json_path(f.home())).record;
  EXPECT_TRUE(machine.registered);
  EXPECT_EQ(machine.relay_url, relay.url());
  EXPECT_EQ(machine.name, "Ben");
  EXPECT_EQ(machine.identity_pubkey, identity.signing_public_key_text());
  EXPECT_EQ(machine.content_pubkey, identity.box_public_key_text());
  EXPECT_EQ(machine.account_dek, encode_base64url(account.bytes()));
  EXPECT_EQ(identity::read_identity_file(data_folder::identity_json_path(f.home())).record->master_secret, identity.secret_text());
  // The new machine is the one the relay registered and signed in.
  const keys::MachineKeys machine_keys = *keys::machine_keys_from_text(machine.machine_secret);
  EXPECT_TRUE(relay.knows_machine(machine_keys.signing_public_key_text()));
  ASSERT_EQ(relay.attestations().size(), 1u);
  const auto requests = relay.requests();
  // Registration comes first, then the two steps of signing in, and last the listing, which asks
  // for key blobs alone and from the beginning.
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[0].target, "/v1/identities");
  EXPECT_EQ(requests[1].target, "/v1/auth/challenge");
  EXPECT_EQ(requests[2].target, "/v1/auth/verify");
  EXPECT_EQ(requests[3].target, "/v1/blobs?since=0&kinds=key");

  // This Device only: no lead bot, no key blob, the old roster gone.
  const auto state = f.app().roster.state.with_lock([](const roster::RosterState& s) { return s; });
  ASSERT_EQ(state.devices.size(), 1u);
  EXPECT_EQ(state.devices[0].id, machine_keys.signing_public_key_text());
  EXPECT_TRUE(state.bots.empty());
  EXPECT_EQ(stored_bots(), 0u);
  // The one entry waiting to be sent announces the new machine. The key is already on the relay
  // and is not queued again.
  const auto outbox = testing::drain_outbox(f.app());
  ASSERT_EQ(outbox.size(), 1u);
  EXPECT_EQ(outbox[0].kind, "machine");

  const auto events = f.take_event_names();
  // Other events may come earlier, so only the last two are fixed: the identity change is
  // announced before the snapshot.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2], "identity.changed");
  EXPECT_EQ(events.back(), "snapshot");
}

// Device A creates; its queued key blob reaches the relay (the upload comes
// with the sync socket, so the test carries it); A's phrase restores the
// same identity on Device B.
TEST(RestoreRoundTrip, APhraseFromOneDeviceRestoresOnAnother) {
  FakeRelay relay;
  AppFixture a{AppFixture::Unopened{}};
  a.use_production_keys();
  a.open();
  testing::FakeAddBot add_bot;
  auto phrase = identity::create_identity(a.app(), "A", add_bot.function());
  ASSERT_TRUE(phrase.ok());
  const auto outbox = testing::drain_outbox(a.app());
  ASSERT_FALSE(outbox.empty());
  // The key blob must be first in the queue, because the next step hands exactly that entry to the
  // relay.
  ASSERT_EQ(outbox[0].kind, "key");
  // The queue holds raw bytes, while the relay's blobs are base64url text.
  relay.put_blob("key", encode_base64url(outbox[0].ciphertext));
  // The relay knows the identity's content key from the attestation and
  // seals a key of its own after A's: it must not become B's account key.
  const std::string content_pubkey = identity::machine_record(a.app())->content_pubkey;
  const keys::SecretKey planted = keys::random_secret();
  // Both extra blobs open with the identity's keys and stand after the real one. Taking simply the
  // last key that opens would pick the wrong key, so the signature has to decide.
  relay.put_blob("key", sealed_text(content_pubkey, planted.bytes()));
  relay.put_blob("key", signed_text(keys::generate_identity_keys(), content_pubkey, planted));

  AppFixture b{AppFixture::Unopened{}};
  b.use_production_keys();
  b.set_variable("ZELTO_RELAY_URL", relay.url());
  b.open();
  std::string text;
  // Ends each group with a dash, the last one too, a different layout from the spaces of
  // phrase_of.
  for (const auto& group : *phrase) text += group + "-";
  testing::TestLoop loop;
  const Status restored = loop.run(restore_identity(b.app(), "B", text));
  ASSERT_TRUE(restored.ok()) << restored.error().full_text();
  const identity::MachineFile on_a = *identity::machine_record(a.app());
  const identity::MachineFile on_b = *identity::machine_record(b.app());
  EXPECT_EQ(on_b.identity_pubkey, on_a.identity_pubkey);
  EXPECT_EQ(on_b.content_pubkey, on_a.content_pubkey);
  EXPECT_EQ(on_b.account_dek, on_a.account_dek);
  // The Devices share the identity and the account key, but each has machine keys of its own.
  EXPECT_NE(on_b.machine_secret, on_a.machine_secret);
  EXPECT_NE(on_b.account_dek, encode_base64url(planted.bytes()));
}

}  // namespace
}  // namespace zelto::identity_restore
