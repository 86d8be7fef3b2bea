/*
 * Reads a client's frame into a request and builds the reply for one that does not read, both
 * through the header's field tables.
 */
#include "runner/src/state/records/roster/api_request.hpp"

#include <utility>

namespace zelto::roster {
namespace {

constexpr std::string_view bad_request_prefix = "bad request: ";

}  // namespace

Result<ApiRequest> read_api_request(std::string_view frame) { return json::from_json<ApiRequest>(frame); }

ApiReply bad_request_reply(const Error& fault) {
  ApiReplyError error{std::string(bad_request_prefix) + fault.message()};
  // No id was read, so none can be echoed.
  return ApiReply{std::move(error), json::RawJson{"null"}, std::nullopt};
}

json::Value write_api_call_value(const ApiCall& call) { return json::to_value(call); }

}  // namespace zelto::roster
