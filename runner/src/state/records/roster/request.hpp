// Requests between Devices and the pairing request. A Device that needs
// something of the Runner hosting a bot sends it a signed Request in a
// relay blob of kind "request"; the Runner answers with an unsigned
// Response in a blob of kind "response". A joining Device's first message
// in pairing is a PairRequest with its public keys and Device record.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/device.hpp"

namespace zelto::roster {

struct Request {
  // "req-" and a random version-4 UUID, 40 characters, when made here.
  std::string id;
  // The operation asked of the receiving Runner.
  std::string verb;
  // The asking Device: the URL-safe base64 text without padding of its
  // Ed25519 public signing key. The signature is checked against it.
  std::string requested_by;
  // The verb's arguments as they came. A value tree, so an object keeps one
  // entry per key (the last of repeated ones) in key byte order; that is the
  // form signed and checked.
  json::Value body;
  // Seconds since the Unix epoch with a fraction.
  double created_at = 0;
  // Ed25519 over the signing text, URL-safe base64 without padding.
  std::optional<std::string> signature;

  friend bool operator==(const Request&, const Request&) = default;
};

struct Response {
  // The `id` of the Request it answers.
  std::string request_id;
  // The verb's result; null when the request failed.
  json::Value body;
  // The message of a failed or refused request; absent on success.
  std::optional<std::string> error;

  friend bool operator==(const Response&, const Response&) = default;
};

struct PairRequest {
  // The joining machine's Ed25519 public signing key (its Device id) and
  // X25519 public box key, URL-safe base64 without padding.
  std::string machine_pubkey;
  std::string box_pubkey;
  Device device;

  friend bool operator==(const PairRequest&, const PairRequest&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// `body` is always written, null included, and reads missing as null. The
// array form needs positions 0, 1, 2 and 4.
template <>
inline constexpr auto fields<roster::Request> = record("Request",
    field("id", &roster::Request::id),
    field("verb", &roster::Request::verb),
    field("requested_by", &roster::Request::requested_by),
    field("body", &roster::Request::body, defaulted),
    field("created_at", &roster::Request::created_at),
    field("signature", &roster::Request::signature, omit_when_absent));
template <>
inline constexpr auto fields<roster::Response> = record("Response",
    field("request_id", &roster::Response::request_id),
    field("body", &roster::Response::body, defaulted),
    field("error", &roster::Response::error, omit_when_absent));
template <>
inline constexpr auto fields<roster::PairRequest> = record("PairRequest",
    field("machine_pubkey", &roster::PairRequest::machine_pubkey),
    field("box_pubkey", &roster::PairRequest::box_pubkey),
    field("device", &roster::PairRequest::device));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text, members in declaration order, `body` with its object keys
// in byte order: the plaintext sealed into blobs. Writing cannot fail.
void write_request_json(std::string& out, const Request& request);
std::string request_json(const Request& request);
void write_response_json(std::string& out, const Response& response);
std::string response_json(const Response& response);
void write_pair_request_json(std::string& out, const PairRequest& pair);
std::string pair_request_json(const PairRequest& pair);

// An object, or an array of the members in declaration order; the JSON
// reader's error otherwise.
Result<Request> read_request_json(std::string_view text);
Result<Response> read_response_json(std::string_view text);
Result<PairRequest> read_pair_request_json(std::string_view text);

// The bytes a request is signed over: its compact text without
// `signature`. Rebuilt by the verifier from what it read.
std::string request_signing_bytes(const Request& request);
// request_json of the request whose signing bytes these are, signed with
// `signature`: the same text, written once (a 2 MiB tunnel chunk is then
// not written twice nor copied).
std::string signed_request_json(std::string signing_bytes, std::string_view signature);

}  // namespace zelto::roster
