// The JSON body of a Responses request. The pieces that every provider of
// the Responses protocol shares (the function-tool form, the common members)
// are separate, so a provider with its own tools and reasoning form reuses
// them. Objects are written with their keys in byte order.
#pragma once

#include <optional>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/messages/tool_spec.hpp"
#include "agent/src/providers/responses/responses_provider.hpp"
#include "agent/src/request/stream_request.hpp"

namespace zelto::agent {

// {"description", "name", "parameters" (the schema unchanged), "strict":
// false, "type": "function"}
json::Value responses_function_tool(const ToolSpec& spec);

// The members every Responses body has: "model", "instructions" (the system
// prompt, also when empty), "input", "store": false, "stream": true; with
// at least one tool "tools", "tool_choice": "auto" and "parallel_tool_calls":
// true; "max_output_tokens" and "prompt_cache_key" when the request has a
// max_tokens and a session id; "reasoning" when one is given.
json::Value responses_body(std::string_view model_id, const StreamRequest& request, json::Array input,
                           json::Array tools, std::optional<json::Value> reasoning);

// "none" for off, else the level's name.
std::string_view responses_effort_name(models::ThinkingLevel level);

// The effort a level asks of a model: none without a level; with a catalog
// model the level fitted to its levels (none when it lists none); without
// one, none for off.
std::optional<std::string_view> responses_effort(std::optional<models::ThinkingLevel> level,
                                                 const models::RawModel* model);

// The request transform (no tool-call id normaliser), build_responses_input
// with the provider's flag, the request's tools in the function-tool form,
// "reasoning": {"effort": …} when an effort results. Pure; never fails.
json::Value build_responses_body(const ResponsesProvider& provider, const StreamRequest& request);

}  // namespace zelto::agent
