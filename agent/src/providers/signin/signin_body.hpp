// The Responses body of the signed-in providers: always tools (their server
// tools first), parallel calls and a reasoning setting of their own.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/request/stream_request.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

struct SignedInBody {
  std::string_view provider_id;
  std::string_view model_id;
  bool images_in_separate_item = false;
  // Placed before the request's tools.
  json::Array server_tools;
  // Sent as "reasoning" when present.
  std::optional<json::Value> reasoning;
};

// The shared Responses members (responses_body) with the server tools, then
// the request's tools in the function-tool form, so "tools", "tool_choice"
// and "parallel_tool_calls" are always sent. The messages pass the request
// transform (images accepted) and the Responses input builder; cache points
// are not used.
json::Value build_signed_in_body(const SignedInBody& settings, const StreamRequest& request);

// The effort names both back ends share: minimal and low "low", medium,
// high, xhigh; `max_effort` for max; none for off or no level.
std::optional<std::string_view> signed_in_effort(std::optional<models::ThinkingLevel> level,
                                                 std::string_view max_effort);

// {"type": type}
json::Value typed_object(std::string_view type);

}  // namespace zelto::agent
