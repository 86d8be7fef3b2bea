// The records that travel sealed: jobs, requests, responses, job results and
// cancellations in sealed boxes to one machine, and the synced chat, roster
// and machine blobs in account-key envelopes. Each is its compact JSON text
// (the record's own writer); opening reads it back with the record's reader,
// whose error (with line and column) is returned as it is.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/chat/chat_blob.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/machine_blob.hpp"
#include "runner/src/state/records/roster/request.hpp"
#include "runner/src/state/records/roster/roster_blob.hpp"
#include "runner/src/state/sealing/envelope.hpp"

namespace zelto::sealing {

// The relay blob kinds of sealed boxes.
inline constexpr std::string_view kind_job = "job";
inline constexpr std::string_view kind_request = "request";
inline constexpr std::string_view kind_response = "response";
inline constexpr std::string_view kind_job_cancel = "job_cancel";
inline constexpr std::string_view kind_job_result = "job_result";
// The account key sealed to the identity's content-box key.
inline constexpr std::string_view kind_key = "key";

using Sealed = std::vector<std::uint8_t>;

// To a machine's `box_pubkey` text.
Result<Sealed> seal_job(std::string_view recipient, const roster::Job& job);
Result<Sealed> seal_request(std::string_view recipient, const roster::Request& request);
Result<Sealed> seal_response(std::string_view recipient, const roster::Response& response);
Result<Sealed> seal_job_cancel(std::string_view recipient, const roster::JobCancel& cancel);
Result<Sealed> seal_job_result(std::string_view recipient, const roster::JobResult& result);

// With this machine's keys.
Result<roster::Job> unseal_job(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed);
Result<roster::Request> unseal_request(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed);
Result<roster::Response> unseal_response(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed);
Result<roster::JobCancel> unseal_job_cancel(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed);
Result<roster::JobResult> unseal_job_result(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed);

// Under the account key, the kind as associated data (callers pass
// kind_chat, kind_roster, kind_machine).
Result<Sealed> seal_chat_blob(AccountKey key, std::string_view kind, const chat::ChatBlob& blob);
Result<Sealed> seal_roster_blob(AccountKey key, std::string_view kind, const roster::RosterBlob& blob);
Result<Sealed> seal_machine_blob(AccountKey key, std::string_view kind, const roster::MachineBlob& blob);

Result<chat::ChatBlob> open_chat_blob(AccountKey key, std::string_view kind, std::span<const std::uint8_t> envelope);
Result<roster::RosterBlob> open_roster_blob(AccountKey key, std::string_view kind,
                                            std::span<const std::uint8_t> envelope);
Result<roster::MachineBlob> open_machine_blob(AccountKey key, std::string_view kind,
                                              std::span<const std::uint8_t> envelope);

// The writers' buffer starts with room for this much.
inline constexpr std::size_t record_buffer_start = 128;

}  // namespace zelto::sealing
