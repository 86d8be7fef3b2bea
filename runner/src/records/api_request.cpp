/*
 * Converts API frames to and from JSON, and builds the error reply for a request that could not be
 * read.
 */
#include "runner/src/records/api_request.hpp"

#include <utility>

namespace zelto::roster {
namespace {

constexpr std::string_view bad_request_prefix = "bad request: ";

}  // namespace

Result<ApiRequest> read_api_request(std::string_view frame) { return json::from_json<ApiRequest>(frame); }

// A fault "no method" gives {error: {message: "bad request: no method"}, id: null}. The id is null
// because only the fault is known here.
json::Value bad_request_reply(const Error& fault) {
  json::Object error;
  error.set("message", json::Value(std::string(bad_request_prefix) + fault.message()));
  json::Object reply;
  reply.set("error", json::Value(std::move(error)));
  reply.set("id", json::Value());
  return json::Value(std::move(reply));
}

json::Value write_api_call_value(const ApiCall& call) { return json::to_value(call); }

}  // namespace zelto::roster
