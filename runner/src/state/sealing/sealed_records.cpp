/*
 * Joins each record type's JSON writer and reader to one of two ways of sealing: a box to a
 * recipient's public key, or an envelope under the account key. The public functions only pick the
 * writer or reader; the templates above them carry the data, from record to text to sealed bytes
 * and back. Opening stops at the first failure, so a reader never runs on bytes that did not open.
 */
#include "runner/src/state/sealing/sealed_records.hpp"

#include <string>

#include "runner/src/state/keys/key_text.hpp"
#include "runner/src/state/sealing/sealed_box.hpp"

namespace zelto::sealing {
namespace {

// `write` appends to the string it is given, text first and record second; the writers passed in
// below share that shape.
template <class Record, class Write>
std::string compact_text(const Record& record, Write write) {
  std::string text;
  // A start that spares small records repeated growth; longer ones still grow the string.
  text.reserve(record_buffer_start);
  write(text, record);
  return text;
}

// The text is a temporary that lives until seal_to_key has returned, so a view of it holds for the
// whole call.
template <class Record, class Write>
Result<Sealed> seal_record(std::string_view recipient, const Record& record, Write write) {
  return seal_to_key(recipient, keys::text_bytes(compact_text(record, write)));
}

// The kind is bound into the tag, not stored in the envelope, so the opening side has to know it.
template <class Record, class Write>
Result<Sealed> envelope_record(AccountKey key, std::string_view kind, const Record& record, Write write) {
  return seal_envelope(key, kind, keys::text_bytes(compact_text(record, write)));
}

// The return type is the reader's own Result, which lets one template serve every record type.
// `opened` is held by value and so outlives the read.
template <class Read>
auto read_opened(Result<std::vector<std::uint8_t>> opened, Read read) -> decltype(read(std::string_view())) {
  // The error moves into a Result of another type with its text unchanged.
  if (!opened.ok()) return fail(std::move(opened).error());
  return read(keys::bytes_text(*opened));
}

}  // namespace

// The box does not say which record it holds: the caller must pair each seal function with the
// unseal function of the same record.
Result<Sealed> seal_job(std::string_view recipient, const roster::Job& job) {
  return seal_record(recipient, job, roster::write_job_json);
}
Result<Sealed> seal_request(std::string_view recipient, const roster::Request& request) {
  return seal_record(recipient, request, roster::write_request_json);
}
Result<Sealed> seal_response(std::string_view recipient, const roster::Response& response) {
  return seal_record(recipient, response, roster::write_response_json);
}
Result<Sealed> seal_job_cancel(std::string_view recipient, const roster::JobCancel& cancel) {
  return seal_record(recipient, cancel, roster::write_job_cancel_json);
}
Result<Sealed> seal_job_result(std::string_view recipient, const roster::JobResult& result) {
  return seal_record(recipient, result, roster::write_job_result_json);
}

// A failed unsealing and a text the reader rejects come back through the same Result, told apart
// by their error alone.
Result<roster::Job> unseal_job(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed) {
  return read_opened(unseal_with_key(keys, sealed), roster::read_job_json);
}
Result<roster::Request> unseal_request(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed) {
  return read_opened(unseal_with_key(keys, sealed), roster::read_request_json);
}
Result<roster::Response> unseal_response(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed) {
  return read_opened(unseal_with_key(keys, sealed), roster::read_response_json);
}
Result<roster::JobCancel> unseal_job_cancel(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed) {
  return read_opened(unseal_with_key(keys, sealed), roster::read_job_cancel_json);
}
Result<roster::JobResult> unseal_job_result(const keys::MachineKeys& keys, std::span<const std::uint8_t> sealed) {
  return read_opened(unseal_with_key(keys, sealed), roster::read_job_result_json);
}

// The caller's `kind` is not checked against the record type here; opening needs the very same
// bytes, or it ends in "decryption failed".
Result<Sealed> seal_chat_blob(AccountKey key, std::string_view kind, const chat::ChatBlob& blob) {
  return envelope_record(key, kind, blob, chat::write_chat_blob_json);
}
Result<Sealed> seal_roster_blob(AccountKey key, std::string_view kind, const roster::RosterBlob& blob) {
  return envelope_record(key, kind, blob, roster::write_roster_blob_json);
}
Result<Sealed> seal_machine_blob(AccountKey key, std::string_view kind, const roster::MachineBlob& blob) {
  return envelope_record(key, kind, blob, roster::write_machine_blob_json);
}

// The kind is compared through the tag, before any JSON is read.
Result<chat::ChatBlob> open_chat_blob(AccountKey key, std::string_view kind, std::span<const std::uint8_t> envelope) {
  return read_opened(open_envelope(key, kind, envelope), chat::read_chat_blob_json);
}
Result<roster::RosterBlob> open_roster_blob(AccountKey key, std::string_view kind,
                                            std::span<const std::uint8_t> envelope) {
  return read_opened(open_envelope(key, kind, envelope), roster::read_roster_blob_json);
}
Result<roster::MachineBlob> open_machine_blob(AccountKey key, std::string_view kind,
                                              std::span<const std::uint8_t> envelope) {
  return read_opened(open_envelope(key, kind, envelope), roster::read_machine_blob_json);
}

}  // namespace zelto::sealing
