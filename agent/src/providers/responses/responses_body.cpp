/*
 * Turns a stream request into the JSON object that gets posted. build_responses_body drives it: it
 * transforms the messages, converts the tools and the thinking level, and hands the results to
 * responses_body, which adds the common members. Optional members are left out when they have no
 * value, not written as null. No state is kept between calls.
 */
#include "agent/src/providers/responses/responses_body.hpp"

#include <utility>

#include "agent/src/providers/message_transform.hpp"
#include "agent/src/providers/requested_thinking.hpp"
#include "agent/src/providers/responses/responses_input.hpp"

namespace zelto::agent {

json::Value responses_function_tool(const ToolSpec& spec) {
  json::Object tool;
  tool.set("description", json::Value(spec.description.view()));
  tool.set("name", json::Value(spec.name.view()));
  tool.set("parameters", spec.parameters.get());
  // Sent outright because the Responses API treats a function as strict when this is missing, and
  // strict mode puts demands on the schema, which is passed on as it came.
  tool.set("strict", false);
  tool.set("type", "function");
  return tool;
}

json::Value responses_body(std::string_view model_id, const StreamRequest& request, json::Array input,
                           json::Array tools, std::optional<json::Value> reasoning) {
  json::Object body;
  body.set("input", std::move(input));
  body.set("instructions", json::Value(request.system_prompt.view()));
  body.set("model", json::Value(model_id));
  // The API stores responses unless told not to.
  body.set("store", false);
  body.set("stream", true);
  if (!tools.empty()) {
    body.set("parallel_tool_calls", true);
    body.set("tool_choice", "auto");
    body.set("tools", std::move(tools));
  }
  if (request.max_tokens) body.set("max_output_tokens", *request.max_tokens);
  if (request.options.session_id) body.set("prompt_cache_key", json::Value(*request.options.session_id));
  if (reasoning) body.set("reasoning", std::move(*reasoning));
  return body;
}

std::string_view responses_effort_name(models::ThinkingLevel level) {
  return level == models::ThinkingLevel::off ? "none" : models::thinking_level_name(level);
}

// For off, a null `model` gives no effort at all, while a catalog model whose fitted level is
// still off gives "none".
std::optional<std::string_view> responses_effort(std::optional<models::ThinkingLevel> level,
                                                 const models::RawModel* model) {
  const auto requested = requested_thinking(level, model);
  if (!requested) return std::nullopt;
  return responses_effort_name(*requested);
}

json::Value build_responses_body(const ResponsesProvider& provider, const StreamRequest& request) {
  const TransformTarget target{std::string(provider.provider_id()), std::string(provider.model_id()), {},
                               provider.supports_images()};
  const auto transformed = transform_messages_for_request(request.messages, target);
  json::Array tools;
  tools.reserve(request.tools.size());
  for (const auto& spec : request.tools) tools.push_back(responses_function_tool(spec));
  std::optional<json::Value> reasoning;
  // Without an effort `reasoning` stays empty, so responses_body leaves the member out.
  if (const auto effort = responses_effort(provider.thinking_level(), provider.model_info().get())) {
    json::Object object;
    object.set("effort", json::Value(*effort));
    reasoning = json::Value(std::move(object));
  }
  return responses_body(provider.model_id(), request,
                        build_responses_input(transformed, provider.images_in_separate_item()), std::move(tools),
                        std::move(reasoning));
}

}  // namespace zelto::agent
