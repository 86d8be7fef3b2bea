/*
 * Runs the attestation of this machine, and the sign-in that falls back on it, against a fake
 * relay. One fixture seeds roster state with values that differ from their reset forms, runs one
 * attestation, then collects what memory, the machine file, the store and the outbox hold, so a
 * test can tell a refusal, a first registration and a repeated one apart. The other fixture asks
 * for a token and counts the challenges and attestations this cost. It moves a manual clock to
 * reach both sides of the wait between two repairs.
 */
#include "runner/src/devices/sync/machine_standing.hpp"

#include <gtest/gtest.h>

#include "base/src/base/base64.hpp"
#include "base/tests/support/log_capture.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"
#include "runner/src/state/roster/roster_changes.hpp"
#include "runner/src/state/store/roster_tables.hpp"
#include "runner/tests/support/identity_fixture.hpp"
#include "runner/tests/devices/sync/sync_fixture.hpp"

namespace zelto::sync {
namespace {

using namespace std::chrono_literals;
using testing::AppFixture;
using testing::FakeReply;

// What an attestation leaves behind.
struct Outcome {
  // Empty on success. An error whose status is empty came from this side, not from an answer of
  // the relay.
  std::optional<relay::RelayCallError> error;
  std::size_t attestations = 0;
  bool registered = false;
  bool file_registered = false;
  std::optional<std::string> blob_hash;
  bool credentials_uploaded = false;
  std::int64_t last_seq = 0;
  std::vector<std::string> outbox_kinds;
};

struct AttestationTest : testing_support::SyncSetup, ::testing::Test {
  AttestationTest() {
    f.add_chat(AppFixture::sample_chat("c1"));
    // Each value differs from what a reset leaves: 7 against 0, "hash" against no hash, true
    // against false. A test can therefore see which of them an attestation touched.
    f.app().roster.state.with_lock([](roster::RosterState& s) {
      s.last_seq = 7;
      s.machine_blob_hash = "hash";
      s.credentials_uploaded = true;
    });
  }

  Outcome attest() {
    Outcome out;
    auto result = loop.run(attest_this_machine(f.app(), relay.url()));
    if (!result.ok()) out.error = result.error();
    out.attestations = relay.attestations().size();
    out.registered = registered_in_memory();
    auto file = identity::read_machine_file(data_folder::machine_json_path(f.home()));
    // A machine file without a readable record counts as not registered.
    out.file_registered = file.record && file.record->registered;
    // The store's metadata row, not only memory.
    auto stored = store::load_local_store(f.app().store);
    EXPECT_TRUE(stored.ok());
    out.blob_hash = stored->machine_blob_hash;
    out.credentials_uploaded = stored->credentials_uploaded;
    out.last_seq = stored->last_seq;
    for (const auto& entry : testing::drain_outbox(f.app())) out.outbox_kinds.push_back(entry.kind);
    return out;
  }

  // Stores the seeded state first, so that a refused attestation has stored values to leave alone.
  // Without it the store's row would not hold "hash" and 7 for the comparison.
  void save() { EXPECT_TRUE(roster::save_state(f.app()).ok()); }
};

// Each half lacks just one of the two preconditions, so each error names its own cause. Both are
// found before the relay is contacted, hence no status and a request count of zero.
TEST_F(AttestationTest, WithoutIdentityOrMachineNothingIsAsked) {
  give_machine(false);
  Outcome none = attest();
  EXPECT_EQ(none.error, (relay::RelayCallError{std::string(no_identity_key_text), std::nullopt}));
  f.app().identity.machine.with_lock([](auto& file) { file.reset(); });
  give_identity();
  Outcome no_machine = attest();
  EXPECT_EQ(no_machine.error, (relay::RelayCallError{"no machine", std::nullopt}));
  EXPECT_EQ(relay.request_count(), 0u);
}

TEST_F(AttestationTest, ARefusalChangesNothing) {
  give_identity();
  give_machine(false);
  save();
  // The relay's "error" member becomes the message and the HTTP status travels beside it.
  relay.script("POST /v1/identities", FakeReply::with_body(403, R"({"error":"bad attestation"})"));
  const Outcome out = attest();
  EXPECT_EQ(out.error, (relay::RelayCallError{"bad attestation", 403}));
  EXPECT_FALSE(out.registered);
  EXPECT_FALSE(out.file_registered);
  EXPECT_EQ(out.blob_hash, "hash");
  EXPECT_TRUE(out.credentials_uploaded);
  EXPECT_EQ(out.last_seq, 7);
}

// A machine that was not registered before keeps its sequence at 7 and queues nothing. The blob
// hash and the credentials flag are cleared all the same.
TEST_F(AttestationTest, FirstAttestationRegistersAndLeavesTheSyncPosition) {
  give_identity();
  give_machine(false);
  const Outcome out = attest();
  ASSERT_FALSE(out.error) << out.error->message;
  EXPECT_EQ(out.attestations, 1u);
  EXPECT_TRUE(relay.knows_machine(machine.signing_public_key_text()));
  EXPECT_TRUE(out.registered);
  EXPECT_TRUE(out.file_registered);
  EXPECT_EQ(out.blob_hash, std::nullopt);
  EXPECT_FALSE(out.credentials_uploaded);
  EXPECT_EQ(out.last_seq, 7);
  EXPECT_TRUE(out.outbox_kinds.empty());
  EXPECT_TRUE(f.sealer().calls_for("box").empty());
}

// Here the record already says registered, which is what separates a repeat from a first
// attestation: the sequence goes from 7 back to 0, and the key and roster blobs are queued in that
// order.
TEST_F(AttestationTest, ReattestationPutsBackWhatTheRelayLost) {
  give_identity();
  give_machine(true);
  testing::LogCapture capture("zelto::sync=trace");
  const Outcome out = attest();
  ASSERT_FALSE(out.error) << out.error->message;
  EXPECT_EQ(out.last_seq, 0);
  EXPECT_EQ(out.blob_hash, std::nullopt);
  EXPECT_FALSE(out.credentials_uploaded);
  // Guards the two index reads below. More entries may follow them, so the exact size is left
  // open.
  ASSERT_GE(out.outbox_kinds.size(), 2u);
  EXPECT_EQ(out.outbox_kinds[0], "key");
  EXPECT_EQ(out.outbox_kinds[1], "roster");
  // The account key itself, sealed to the identity's content-box key.
  const auto boxes = f.sealer().calls_for("box");
  ASSERT_EQ(boxes.size(), 1u);
  const auto key = AppFixture::test_account_key();
  EXPECT_EQ(boxes[0].plaintext, std::string(key.begin(), key.end()));
  EXPECT_EQ(boxes[0].key, identity.box_public_key_text());
  EXPECT_TRUE(capture.lines().empty());
}

TEST_F(AttestationTest, ReattestationWithoutAUsableAccountKeySkipsOnlyTheKeyBlob) {
  give_identity();
  give_machine(true);
  // This is valid base64url, but it decodes to 31 bytes, which is not accepted as an account key.
  // The key blob is then skipped without a log line, unlike a seal that fails.
  f.app().identity.machine.with_lock([](auto& file) { file->account_dek = encode_base64url(std::vector<std::uint8_t>(31, 1)); });
  testing::LogCapture capture("zelto::sync=trace");
  Outcome out = attest();
  ASSERT_FALSE(out.error);
  EXPECT_TRUE(f.sealer().calls_for("box").empty());
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_EQ(out.last_seq, 0);
}

TEST_F(AttestationTest, AFailedSealIsLoggedAndTheRestRuns) {
  give_identity();
  give_machine(true);
  // Only one seal fails, and the account key is the first to be sealed. The roster blob thus moves
  // to the front of the outbox.
  f.sealer().fail_next(1);
  testing::LogCapture capture("zelto::sync=trace");
  const Outcome out = attest();
  ASSERT_FALSE(out.error);
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("ERROR sealing the account key error=encryption failed"), std::string::npos) << lines[0];
  ASSERT_FALSE(out.outbox_kinds.empty());
  EXPECT_EQ(out.outbox_kinds[0], "roster");
}

// The order of steps shows in the results: the relay has counted one attestation and memory says
// registered, yet the call returns the local write error, which has no status.
TEST_F(AttestationTest, AFailedMachineFileWriteFailsAfterTheRelayAccepted) {
  give_identity();
  give_machine(false);
  // A folder where machine.json goes: the write cannot replace it.
  const auto path = data_folder::machine_json_path(f.home());
  std::filesystem::remove(path);
  std::filesystem::create_directories(path / "in-the-way");
  const Outcome out = attest();
  ASSERT_TRUE(out.error);
  EXPECT_FALSE(out.error->status);
  EXPECT_FALSE(out.error->message.empty());
  EXPECT_EQ(out.attestations, 1u);
  EXPECT_TRUE(out.registered);
}

struct TokenTest : testing_support::SyncSetup, ::testing::Test {
  relay::RelayResult<std::string> token() {
    return loop.run(relay_token_or_attest(f.app(), relay.url(), machine));
  }
  // Counts challenges because each sign-in starts with one, even a sign-in that the relay then
  // refuses.
  std::size_t sign_ins() const {
    std::size_t n = 0;
    for (const auto& request : relay.requests()) n += request.target == "/v1/auth/challenge";
    return n;
  }
  const relay::RelayClientState& client() { return relay_link::relay_client(f.app()).client_state(); }
};

TEST_F(TokenTest, ACachedTokenCostsNoRequest) {
  give_machine(true);
  client().store_token(relay::RelayToken{"kept", 4102444800});
  EXPECT_EQ(*token(), "kept");
  EXPECT_EQ(relay.request_count(), 0u);
}

// The record says registered but the relay has no such machine. The first challenge fails, one
// attestation follows, and a second challenge succeeds: two sign-ins for one token.
TEST_F(TokenTest, AForgottenMachineIsAttestedOnceThenSignsInAgain) {
  give_identity();
  give_machine(true);
  testing::LogCapture capture("zelto::sync=info");
  const auto first = token();
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(relay.attestations().size(), 1u);
  EXPECT_EQ(sign_ins(), 2u);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("INFO relay does not know this machine; attesting it again url=" + relay.url()),
            std::string::npos)
      << lines[0];

  // Forgotten again within ten minutes: no second repair.
  relay.forget_machine(machine.signing_public_key_text());
  // Without this the cached token would be returned and the relay never asked.
  client().forget_relay_token();
  // At 599 s the repair is still held back. The one second added further down makes 600 s, where
  // attesting is allowed again.
  f.clock().advance(599s);
  const auto refused = token();
  EXPECT_EQ(refused.error(), (relay::RelayCallError{"unknown machine", 404}));
  EXPECT_EQ(relay.attestations().size(), 1u);
  lines = capture.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("INFO relay does not know this machine; attested it a moment ago url="), std::string::npos);

  f.clock().advance(1s);
  EXPECT_TRUE(token().ok());
  EXPECT_EQ(relay.attestations().size(), 2u);
}

TEST_F(TokenTest, OtherFailuresComeBackUnchanged) {
  give_machine(true);
  // A 404 on a Device without identity.json: nothing to attest with.
  EXPECT_EQ(token().error(), (relay::RelayCallError{"unknown machine", 404}));
  give_identity();
  register_on_relay();
  relay.script("POST /v1/auth/challenge", FakeReply::with_body(500, R"({"error":"down"})"));
  EXPECT_EQ(token().error(), (relay::RelayCallError{"down", 500}));
  // The second sign-in's answer is final.
  relay.forget_machine(machine.signing_public_key_text());
  // The first sign-in ends before the verify step because the machine is unknown, so this answer
  // waits for the sign-in after the repair. Its 401 is returned with no further attempt.
  relay.script("POST /v1/auth/verify", FakeReply::with_body(401, R"({"error":"no"})"));
  EXPECT_EQ(token().error(), (relay::RelayCallError{"no", 401}));
  EXPECT_EQ(relay.attestations().size(), 1u);
}

}  // namespace
}  // namespace zelto::sync
