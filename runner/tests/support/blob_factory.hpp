// What another Device of the identity leaves on the relay, made with the
// real sealing: chat, roster, machine and credentials envelopes under an
// account key, and signed, sealed jobs, job results, job cancellations,
// requests and responses to a box key. Each blob gets a fresh id and the
// next `seq`, as the relay would list it.
#pragma once

#include <cstdint>
#include <string>

#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/roster/relay_records.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace zelto::testing {

class BlobFactory {
 public:
  // `account_key` seals the envelopes; `recipient_box_key` is the box key
  // text the sealed kinds go to.
  BlobFactory(std::array<std::uint8_t, 32> account_key, std::string recipient_box_key);

  // The Device that signs jobs and requests (a fresh machine unless set).
  const keys::MachineKeys& sender() const { return sender_; }
  void set_sender(keys::MachineKeys sender) { sender_ = std::move(sender); }
  std::string sender_id() const { return sender_.signing_public_key_text(); }

  roster::BlobIn chat(const chat::ChatBlob& blob);
  roster::BlobIn roster(const roster::RosterBlob& blob);
  roster::BlobIn machine(const roster::MachineBlob& blob);
  roster::BlobIn credentials(const credentials::Credentials& record);
  // Signed by the sender unless `sign` is false (the job's own signature,
  // if any, then stays).
  roster::BlobIn job(roster::Job job, bool sign = true);
  // Signed by the sender unless `sign` is false, like a job.
  roster::BlobIn job_result(roster::JobResult result, bool sign = true);
  roster::BlobIn job_cancel(const roster::JobCancel& cancel);
  roster::BlobIn request(roster::Request request);
  roster::BlobIn response(const roster::Response& response);

  // Any bytes as a blob of `kind`, base64url without padding.
  roster::BlobIn raw(std::string kind, std::span<const std::uint8_t> bytes);

  // A job made by the sender now (`created_at`), unsigned.
  roster::Job sample_job(std::string id, double created_at) const;

 private:
  std::array<std::uint8_t, 32> account_key_;
  std::string recipient_box_key_;
  keys::MachineKeys sender_;
  std::int64_t seq_ = 0;
};

}  // namespace zelto::testing
