/*
 * Builds the request body for the signed-in providers: the messages are transformed for the target
 * provider and model, turned into input items and passed to responses_body with the combined tool
 * list. Two helpers map a thinking level to an effort name and make a JSON object holding just a
 * type.
 */
#include "agent/src/providers/signin/signin_body.hpp"

#include "agent/src/providers/message_transform.hpp"
#include "agent/src/providers/responses/responses_body.hpp"
#include "agent/src/providers/responses/responses_input.hpp"

namespace zelto::agent {

std::optional<std::string_view> signed_in_effort(std::optional<models::ThinkingLevel> level,
                                                 std::string_view max_effort) {
  using models::ThinkingLevel;
  if (!level) return std::nullopt;
  switch (*level) {
    case ThinkingLevel::off: return std::nullopt;
    case ThinkingLevel::minimal:
    case ThinkingLevel::low: return "low";
    case ThinkingLevel::medium: return "medium";
    case ThinkingLevel::high: return "high";
    case ThinkingLevel::xhigh: return "xhigh";
    // The result then views the caller's string, which must outlive it.
    case ThinkingLevel::max: return max_effort;
  }
  return std::nullopt;
}

json::Value typed_object(std::string_view type) {
  json::Object object;
  object.set("type", json::Value(type));
  return object;
}

json::Value build_signed_in_body(const SignedInBody& settings, const StreamRequest& request) {
  TransformTarget target{std::string(settings.provider_id), std::string(settings.model_id), {}, true};
  const auto messages = transform_messages_for_request(request.messages, target);
  // A copy, so that appending the request's tools leaves the settings unchanged.
  json::Array tools = settings.server_tools;
  for (const auto& tool : request.tools) tools.push_back(responses_function_tool(tool));
  return responses_body(settings.model_id, request, build_responses_input(messages, settings.images_in_separate_item),
                        std::move(tools), settings.reasoning);
}

}  // namespace zelto::agent
