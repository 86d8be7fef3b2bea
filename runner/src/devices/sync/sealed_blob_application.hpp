// What another machine sealed to this one: jobs to run here, their results
// and cancellations, requests and their responses. A job runs only when
// its signature holds, its signer is a machine of this identity other than
// the SAP bridge, its time lies within a week of now and its signer and id
// were never handled here before; any other job is refused and its blob
// deleted, so that a replayed or forged job never starts a turn. A job
// result counts only when the Runner its job went to signed it and is
// still a Device of the roster; any other is logged and deleted.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/sync/blob_application.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::sync {

inline constexpr std::string_view refused_job_text = "refused a job";
inline constexpr std::string_view refused_job_result_text = "refused a job result";
inline constexpr std::string_view bridge_job_reason = "a bridge does not start turns";
inline constexpr std::string_view foreign_signer_reason = "the sender is not a machine of this identity";
inline constexpr std::string_view job_time_reason = "the job's time is more than 7 days from now";
inline constexpr std::string_view job_handled_reason = "this job was already handled";
inline constexpr std::string_view handled_kind_job = "job";

struct SealedBlob {
  std::string id;
  std::string kind;
  std::span<const std::uint8_t> bytes;
};

// One blob of the sealed kinds, opened with this machine's keys. A job
// the store cannot record as handled is not refused: the error comes back
// and its blob stays on the relay, to be tried again.
Task<Status> apply_sealed_blob(const BlobContext& context, const keys::MachineKeys& keys, const SealedBlob& blob);

// A request's or a response's envelope opened, or nothing when it did not
// open (after a warning). Opening one is work in proportion to its size, a
// tunnel's megabyte of data: it takes no await, so a caller can do it off
// the sync's loop, and hand_sealed_message then gives what it holds to the
// requests as apply_sealed_blob would.
using SealedMessage = std::variant<std::monostate, roster::Request, roster::Response>;
SealedMessage open_sealed_message(const BlobContext& context, const keys::MachineKeys& keys, const SealedBlob& blob);
Task<void> hand_sealed_message(const BlobContext& context, SealedMessage message, std::string blob_id);

}  // namespace zelto::sync
