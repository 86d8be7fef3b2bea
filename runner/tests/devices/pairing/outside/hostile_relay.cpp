/*
 * Carries out JSON commands that make the shared FakeRelay misbehave towards the Runner. Some take
 * effect at once by putting blobs, files or machines into the relay; others arm a scripted reply
 * or a request hook that fires when a later request comes in. run picks the handler by op and
 * turns a failed Result into an {"error"} answer. State lasts between commands: the stranger is
 * built once and reused, and relist works only from the copy keep_blobs took, so keep_blobs has to
 * run first.
 */
#include "runner/tests/devices/pairing/outside/hostile_relay.hpp"

#include <array>
#include <atomic>

#include "base/src/json/record.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "base/src/base/base64.hpp"
#include "runner/src/state/identity/machine_file.hpp"
#include "runner/src/state/identity/signed_account_key.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/roster/job.hpp"

namespace zelto::testing {
namespace {

// A missing member and one of another type both come back as an empty string, which the handlers
// that need the member report as "required".
std::string text_member(const json::Value& value, std::string_view name) {
  const json::Value* member = value.find(name);
  return member && member->is_string() ? member->as_string() : std::string();
}

}  // namespace

// The names here and the chain in run must stay in step: the program asks this first, so an op
// missing here goes to PeerCommands instead, and one missing from the chain ends up in relist.
bool HostileRelay::handles(std::string_view op) {
  return op == "refuse_runner" || op == "stranger_job" || op == "stranger_result" || op == "list_machine" ||
         op == "keep_blobs" || op == "relist" || op == "plant_key" || op == "swap_file" || op == "trickle" ||
         op == "seqless";
}

json::Value HostileRelay::run(const json::Value& command) {
  const std::string op = text_member(command, "op");
  // Every branch must have the same type, so keep_blobs, which cannot fail, is wrapped in a
  // Result. The last branch takes any op not named above it, so run counts on handles having
  // accepted the op.
  Result<json::Value> answer = op == "refuse_runner" ? refuse_runner(command)
                               : op == "stranger_job" ? stranger_job(command)
                               : op == "stranger_result" ? stranger_result(command)
                               : op == "list_machine" ? list_machine(command)
                               : op == "keep_blobs"   ? Result<json::Value>(keep_blobs())
                               : op == "plant_key"    ? plant_key(command)
                               : op == "swap_file"    ? swap_file(command)
                               : op == "trickle"      ? trickle(command)
                               : op == "seqless"      ? seqless()
                                                      : relist(command);
  if (!answer.ok()) return json::Value(json::Object{{"error", json::Value(answer.error().message())}});
  return std::move(*answer);
}

Result<json::Value> HostileRelay::refuse_runner(const json::Value& command) {
  const std::string runner = text_member(command, "runner");
  if (runner.empty()) return fail("runner is required");
  // Two parts work together: the scripted reply turns the upgrade away, and the hook below removes
  // the machine, so that signing in again fails too.
  relay_.script("GET /v1/sync", FakeReply::with_body(410, R"({"error":"gone"})"));
  // Forgotten as the upgrade comes in, after the sign-in before it.
  auto armed = std::make_shared<std::atomic<bool>>(true);
  FakeRelay* relay = &relay_;
  // The hook outlives this call, so it captures copies and a shared flag rather than references to
  // locals. exchange(false) returns true only once, so the machine is forgotten on the first sync
  // request; if the test lists it again later, this hook leaves it alone.
  relay_.on_request([armed, relay, runner](const RecordedRequest& request) {
    if (request.method != "GET" || !request.target.starts_with("/v1/sync")) return;
    if (armed->exchange(false)) relay->forget_machine(runner);
  });
  return json::Value(json::Object{});
}

Result<PeerDevice*> HostileRelay::stranger(const json::Value& command) {
  // The first call decides which Runner the stranger seals to; later calls return the same device
  // and do not look at their home. The pointer stays good because stranger_ is never reset or
  // replaced.
  if (stranger_) return &*stranger_;
  const auto file = identity::read_machine_file(data_folder::machine_json_path(text_member(command, "home")));
  if (!file.record) return fail("no machine.json in that data folder");
  // The key pairs are rebuilt from the secret text in the file, but only their public halves are
  // handed to the stranger.
  const keys::MachineKeys runner = ZELTO_TRY(keys::machine_keys_from_text(file.record->machine_secret));
  // Not the identity's account key: the relay never has it.
  std::array<std::uint8_t, 32> own_key{};
  own_key.fill(7);
  stranger_.emplace(relay_, own_key, runner.signing_public_key_text(), runner.box_public_key_text());
  return &*stranger_;
}

Result<json::Value> HostileRelay::stranger_job(const json::Value& command) {
  const json::Value* job_value = command.find("job");
  if (!job_value) return fail("job is required");
  // from_json reads text, so the parsed value is written out again first. The job is read before
  // the stranger is created, so a malformed job returns an error and leaves no new machine behind.
  roster::Job job = ZELTO_TRY(json::from_json<roster::Job>(json::write_compact(*job_value)));
  PeerDevice* stranger = ZELTO_TRY(this->stranger(command));
  // Overwrites whatever the command gave, so the job names the same device that signs it.
  job.requested_by = stranger->id();
  stranger->put(stranger->factory().job(job));
  return json::Value(json::Object{{"stranger", json::Value(stranger->id())}});
}

Result<json::Value> HostileRelay::stranger_result(const json::Value& command) {
  const json::Value* result_value = command.find("result");
  if (!result_value) return fail("result is required");
  // Unlike a job, the result goes out with its fields exactly as the command gave them; only the
  // signer is foreign.
  roster::JobResult result = ZELTO_TRY(json::from_json<roster::JobResult>(json::write_compact(*result_value)));
  PeerDevice* stranger = ZELTO_TRY(this->stranger(command));
  stranger->put(stranger->factory().job_result(std::move(result)));
  return json::Value(json::Object{{"stranger", json::Value(stranger->id())}});
}

Result<json::Value> HostileRelay::list_machine(const json::Value& command) {
  const std::string machine = text_member(command, "machine");
  const std::string box = text_member(command, "box");
  // The box key has to come from the command, because this class keeps no record of machines the
  // relay has forgotten.
  if (machine.empty() || box.empty()) return fail("machine and box are required");
  relay_.register_machine(machine, box);
  return json::Value(json::Object{});
}

json::Value HostileRelay::keep_blobs() {
  // Replaces any earlier copy, so relist sees the relay as it was at the latest keep_blobs. The
  // answer has one entry per blob, repeats included: two chat blobs and a job give three kinds.
  kept_ = relay_.blobs();
  json::Array kinds;
  for (const roster::BlobIn& blob : kept_) kinds.emplace_back(blob.kind);
  return json::Value(json::Object{{"kinds", json::Value(std::move(kinds))}});
}

Result<json::Value> HostileRelay::relist(const json::Value& command) {
  const std::string kind = text_member(command, "kind");
  if (kind.empty()) return fail("kind is required");
  json::Array ids;
  for (const roster::BlobIn& blob : kept_) {
    // A kind with no kept blobs is not an error; the answer is then an empty list.
    if (blob.kind != kind) continue;
    roster::BlobIn again = blob;
    // The counter runs across all relist commands, so ids stay distinct even when the same blob is
    // listed twice: blob "b1" first becomes "b1-again-1", and on the next relist "b1-again-2".
    again.id = blob.id + "-again-" + std::to_string(++relisted_);
    ids.emplace_back(again.id);
    relay_.put_blob_in(std::move(again));
  }
  return json::Value(json::Object{{"relisted", json::Value(std::move(ids))}});
}

Result<json::Value> HostileRelay::plant_key(const json::Value& command) {
  const auto file = identity::read_machine_file(data_folder::machine_json_path(text_member(command, "home")));
  if (!file.record) return fail("no machine.json in that data folder");
  const keys::SecretKey planted = keys::random_secret();
  const std::vector<std::uint8_t> bare(planted.bytes().begin(), planted.bytes().end());
  const keys::IdentityKeys relay_own = keys::generate_identity_keys();
  // The signature comes from an identity generated just above, not from the one the Runner belongs
  // to, so it is well formed but made by the wrong key.
  const std::vector<std::uint8_t> signed_by_relay = identity::signed_account_key(relay_own, planted.bytes());
  // Both forms carry the same planted key, the signed one listed first. Whichever of them a Runner
  // accepted, it would end up with the key returned below.
  for (const std::vector<std::uint8_t>& plaintext : {signed_by_relay, bare}) {
    // Sealing needs only the public content key from the machine file, so the blob opens for its
    // holder although the sender is not part of the identity.
    const std::vector<std::uint8_t> sealed = ZELTO_TRY(sealing::seal_to_key(file.record->content_pubkey, plaintext));
    relay_.put_blob(std::string(sealing::kind_key), encode_base64url(sealed));
  }
  return json::Value(json::Object{{"key", json::Value(encode_base64url(planted.bytes()))}});
}

Result<json::Value> HostileRelay::swap_file(const json::Value& command) {
  const std::string from = text_member(command, "from");
  const std::string to = text_member(command, "to");
  if (from.empty() || to.empty()) return fail("from and to are required");
  // The file must have been uploaded before this command; nothing is armed for a later upload.
  std::optional<FakeRelay::StoredFile> served = relay_.file(from);
  if (!served) return fail("no file uploaded as " + from);
  relay_.put_file(to, std::move(*served));
  return json::Value(json::Object{});
}

Result<json::Value> HostileRelay::trickle(const json::Value& command) {
  const json::Value* count = command.find("count");
  // A count that is missing or not an unsigned number is refused. Zero is accepted and arms a hook
  // that adds nothing.
  const std::optional<std::uint64_t> pages = count ? count->as_u64() : std::nullopt;
  if (!pages) return fail("count is required");
  auto left = std::make_shared<std::atomic<std::uint64_t>>(*pages);
  FakeRelay* relay = &relay_;
  relay_.on_request([left, relay](const RecordedRequest& request) {
    if (request.method != "GET" || !request.target.starts_with("/v1/blobs")) return;
    std::uint64_t now = left->load();
    // Takes one from the counter without going below zero, even when requests run at the same
    // time; a failed exchange reloads now and tries again. With count 2, the first two listings
    // see 2 and 1 and each add a blob, while the third sees 0 and adds none.
    while (now > 0 && !left->compare_exchange_weak(now, now - 1)) {
    }
    // now still holds the value from before the decrement, so above zero means this request took
    // one of the counted listings.
    if (now > 0) relay->put_blob("chat", "AAAA");
  });
  return json::Value(json::Object{});
}

Result<json::Value> HostileRelay::seqless() {
  // The seq is half of 2^63, so it still fits a signed 64-bit integer and reads as a valid, very
  // large position. The blob exists only in this scripted reply and is not stored among the
  // relay's blobs.
  relay_.script("GET /v1/blobs", FakeReply::with_body(200, R"({"blobs":[{"ciphertext":"AAAA","created_at":0,)"
                                                           R"("id":"seqless-0001","kind":"chat",)"
                                                           R"("recipient_machine_pubkey":null,"seq":4611686018427387904}]})"));
  return json::Value(json::Object{});
}

}  // namespace zelto::testing
