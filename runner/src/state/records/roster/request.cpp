#include "runner/src/state/records/roster/request.hpp"

#include "base/src/json/scalar_text.hpp"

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

namespace {

// `signature` is the last member and left out when absent, so a signed
// request's text is its signing bytes with this before the closing brace.
std::string signature_member(std::string_view signature) {
  std::string member = R"(,"signature":)";
  json::write_json_string(member, signature);
  return member;
}

}  // namespace

std::string request_signing_bytes(const Request& request) {
  std::string text = json::to_json(request);
  if (!request.signature) return text;
  // Cut from the text rather than written from a copy without it, which
  // would copy the whole body.
  const std::string member = signature_member(*request.signature) + "}";
  text.resize(text.size() - member.size());
  text.push_back('}');
  return text;
}

std::string signed_request_json(std::string signing_bytes, std::string_view signature) {
  signing_bytes.pop_back();
  signing_bytes += signature_member(signature);
  signing_bytes.push_back('}');
  return signing_bytes;
}

}  // namespace zelto::roster
