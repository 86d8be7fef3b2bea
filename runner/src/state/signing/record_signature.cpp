#include "runner/src/state/signing/record_signature.hpp"

#include "runner/src/state/keys/key_text.hpp"

namespace zelto::signing {

void sign_job(const keys::MachineKeys& keys, roster::Job& job) {
  job.signature = keys.sign_to_base64url(roster::job_signing_bytes(job));
}

void sign_request(const keys::MachineKeys& keys, roster::Request& request) {
  request.signature = keys.sign_to_base64url(roster::request_signing_bytes(request));
}

void sign_job_result(const keys::MachineKeys& keys, roster::JobResult& result) {
  result.signature = keys.sign_to_base64url(roster::job_result_signing_bytes(result));
}

Status verify_record_signature(const std::optional<std::string>& signature, std::string_view requested_by,
                               std::string_view signing_bytes) {
  if (!signature) return fail(std::string(unsigned_text));
  auto key = keys::decode_key32(requested_by);
  if (!key.ok()) return fail(std::string(sender_not_a_key_text));
  // Whether the key is a curve point is asked only when something fails,
  // to name the key as the fault first: a signature that verifies proves
  // it (the verifier decodes the point), and the check costs about as much
  // as the verification itself.
  const keys::VerifyingKey sender{*key};
  const auto refuse = [&](std::string_view text) {
    return fail(std::string(keys::is_edwards_point(sender.bytes) ? text : sender_not_a_key_text));
  };
  auto decoded = keys::decode_base64url_bytes(*signature);
  if (!decoded.ok()) return refuse(signature_not_base64url_text);
  if (decoded->size() != keys::signature_size) return refuse(signature_malformed_text);
  if (!sender.verify(keys::text_bytes(signing_bytes), *decoded)) return refuse(not_the_senders_text);
  return {};
}

Status verify_job_signature(const roster::Job& job) {
  if (!job.signature) return fail(std::string(unsigned_text));
  return verify_record_signature(job.signature, job.requested_by, roster::job_signing_bytes(job));
}

Status verify_request_signature(const roster::Request& request) {
  if (!request.signature) return fail(std::string(unsigned_text));
  return verify_record_signature(request.signature, request.requested_by, roster::request_signing_bytes(request));
}

Status verify_job_result_signature(const roster::JobResult& result, std::string_view runner_id) {
  return verify_record_signature(result.signature, runner_id, roster::job_result_signing_bytes(result));
}

}  // namespace zelto::signing
