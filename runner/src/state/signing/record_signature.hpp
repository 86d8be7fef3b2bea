// Signed jobs, requests and job results. A sealed box says nothing about who
// made it, so every Job and Request carries the sending machine's Ed25519
// signature over its signing bytes (its compact text without `signature`),
// checked against its own `requested_by` before anything acts on it, and a
// JobResult the signature of the Runner its job was sent to. Whether that machine
// may ask for what it asks is the receiver's judgement, after this check.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/keys/key_set.hpp"
#include "runner/src/state/records/roster/job.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::signing {

inline constexpr std::string_view unsigned_text = "unsigned";
inline constexpr std::string_view sender_not_a_key_text = "the sender is not a signing key";
inline constexpr std::string_view signature_not_base64url_text = "the signature is not base64url";
inline constexpr std::string_view signature_malformed_text = "the signature is malformed";
inline constexpr std::string_view not_the_senders_text = "the signature is not the sender's";

// Replace any earlier signature with the machine's over the signing bytes.
void sign_job(const keys::MachineKeys& keys, roster::Job& job);
void sign_request(const keys::MachineKeys& keys, roster::Request& request);
void sign_job_result(const keys::MachineKeys& keys, roster::JobResult& result);

// The first failing step decides the text: no signature, a `requested_by`
// that is not 32 bytes of base64url or not a curve point, a signature that
// is not base64url or not 64 bytes, then strict Ed25519 verification.
Status verify_job_signature(const roster::Job& job);
Status verify_request_signature(const roster::Request& request);
// A job result names no sender: it is checked against the Runner its job
// went to, `runner_id`.
Status verify_job_result_signature(const roster::JobResult& result, std::string_view runner_id);

// The steps above for any signed bytes.
Status verify_record_signature(const std::optional<std::string>& signature, std::string_view requested_by,
                               std::string_view signing_bytes);

}  // namespace zelto::signing
