/*
 * Turns records into blobs shaped as a relay would list them. The typed methods sign where their
 * kind calls for it, seal under the account key or to the recipient's box key, and pass the bytes
 * to `raw`, which encodes and numbers them. All kinds share one `seq_` counter, so the order of
 * calls on a factory is the order of its blobs.
 */
#include "runner/tests/support/blob_factory.hpp"

#include <gtest/gtest.h>

#include "base/src/base/base64.hpp"
#include "base/src/base/random.hpp"
#include "runner/src/state/sealing/sealed_credentials.hpp"
#include "runner/src/state/sealing/sealed_records.hpp"
#include "runner/src/state/signing/record_signature.hpp"
#include "runner/tests/support/sample_jobs.hpp"

namespace zelto::testing {
namespace {

// A failed seal marks the test failed but does not stop it: the caller gets empty bytes and still
// builds a blob from them.
std::vector<std::uint8_t> sealed_or_fail(Result<std::vector<std::uint8_t>> sealed) {
  EXPECT_TRUE(sealed.ok()) << (sealed.ok() ? "" : sealed.error().message());
  return sealed.ok() ? std::move(*sealed) : std::vector<std::uint8_t>{};
}

}  // namespace

BlobFactory::BlobFactory(std::array<std::uint8_t, 32> account_key, std::string recipient_box_key)
    : account_key_(account_key), recipient_box_key_(std::move(recipient_box_key)), sender_(keys::generate_machine_keys()) {}

// The counter moves before use, so a new factory's first blob has seq 1 and the time
// 1'700'000'001. The 9 random bytes become 12 base64url characters after the kind and a dash.
roster::BlobIn BlobFactory::raw(std::string kind, std::span<const std::uint8_t> bytes) {
  ++seq_;
  // Ids unique across factories, as the relay's are.
  std::string id = kind + "-" + encode_base64url(random_bytes(9));
  return roster::BlobIn{std::move(id), std::move(kind), std::nullopt, seq_,
                        encode_base64url(bytes), 1'700'000'000 + seq_};
}

roster::BlobIn BlobFactory::chat(const chat::ChatBlob& blob) {
  const sealing::AccountKey key(account_key_);
  return raw("chat", sealed_or_fail(sealing::seal_chat_blob(key, sealing::kind_chat, blob)));
}

// Inside the class `roster` is also this method, but a name before `::` is looked up only among
// namespaces and types, so `roster::` still means the namespace.
roster::BlobIn BlobFactory::roster(const roster::RosterBlob& blob) {
  const sealing::AccountKey key(account_key_);
  return raw("roster", sealed_or_fail(sealing::seal_roster_blob(key, sealing::kind_roster, blob)));
}

roster::BlobIn BlobFactory::machine(const roster::MachineBlob& blob) {
  const sealing::AccountKey key(account_key_);
  return raw("machine", sealed_or_fail(sealing::seal_machine_blob(key, sealing::kind_machine, blob)));
}

roster::BlobIn BlobFactory::credentials(const credentials::Credentials& record) {
  const sealing::AccountKey key(account_key_);
  return raw("credentials", sealed_or_fail(sealing::seal_credentials_blob(key, record)));
}

// The job is a copy, so signing leaves the caller's record alone. Signing has to come before
// sealing, or the sealed bytes would lack the signature.
roster::BlobIn BlobFactory::job(roster::Job job, bool sign) {
  if (sign) signing::sign_job(sender_, job);
  return raw("job", sealed_or_fail(sealing::seal_job(recipient_box_key_, job)));
}

roster::BlobIn BlobFactory::job_result(roster::JobResult result, bool sign) {
  if (sign) signing::sign_job_result(sender_, result);
  return raw("job_result", sealed_or_fail(sealing::seal_job_result(recipient_box_key_, result)));
}

roster::BlobIn BlobFactory::job_cancel(const roster::JobCancel& cancel) {
  return raw("job_cancel", sealed_or_fail(sealing::seal_job_cancel(recipient_box_key_, cancel)));
}

roster::BlobIn BlobFactory::request(roster::Request request) {
  signing::sign_request(sender_, request);
  return raw("request", sealed_or_fail(sealing::seal_request(recipient_box_key_, request)));
}

roster::BlobIn BlobFactory::response(const roster::Response& response) {
  return raw("response", sealed_or_fail(sealing::seal_response(recipient_box_key_, response)));
}

roster::Job BlobFactory::sample_job(std::string id, double created_at) const {
  // The `testing::` is needed: unqualified, the name would find this member instead of the free
  // function.
  roster::Job job = testing::sample_job(sender_id());
  job.id = std::move(id);
  job.created_at = created_at;
  return job;
}

}  // namespace zelto::testing
