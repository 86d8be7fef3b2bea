/*
 * Turns requests, responses and pairing records into JSON text and back through the shared json
 * record code, and builds the text that a request's signature covers.
 */
#include "runner/src/records/request.hpp"

namespace zelto::roster {

void write_request_json(std::string& out, const Request& request) { json::append_json(out, request); }

std::string request_json(const Request& request) { return json::to_json(request); }

void write_response_json(std::string& out, const Response& response) { json::append_json(out, response); }

std::string response_json(const Response& response) { return json::to_json(response); }

void write_pair_request_json(std::string& out, const PairRequest& pair) { json::append_json(out, pair); }

std::string pair_request_json(const PairRequest& pair) { return json::to_json(pair); }

Result<Request> read_request_json(std::string_view text) { return json::from_json<Request>(text); }

Result<Response> read_response_json(std::string_view text) { return json::from_json<Response>(text); }

Result<PairRequest> read_pair_request_json(std::string_view text) { return json::from_json<PairRequest>(text); }

// The signature is cleared on a copy, so a signed request and the same request before signing give
// identical text. Signer and checker must both use this text; a change to how Request is written
// changes what is signed.
std::string request_signing_bytes(const Request& request) {
  Request unsigned_request = request;
  unsigned_request.signature.reset();
  return json::to_json(unsigned_request);
}

}  // namespace zelto::roster
