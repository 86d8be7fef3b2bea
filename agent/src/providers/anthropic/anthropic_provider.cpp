/*
 * Builds Messages-API providers for the supported vendors and passes their stream calls on to
 * anthropic_request. The vendor builders first make a provider with the class defaults through the
 * generic builder, then adjust it with the setters and return it by value. Nothing is stored here
 * between calls, so each provider carries its whole setup with it.
 */
#include "agent/src/providers/anthropic/anthropic_provider.hpp"

#include "agent/src/providers/anthropic/anthropic_request.hpp"
#include "agent/src/providers/anthropic_blocks.hpp"
#include "agent/src/providers/api_roots.hpp"
#include "base/src/text/ascii_case.hpp"

namespace zelto::agent {
namespace {

json::Value server_tool(std::string_view type, std::string_view name) {
  json::Object tool;
  tool.set("name", json::Value(name));
  tool.set("type", json::Value(type));
  return tool;
}

json::Value of_type(std::string_view type) {
  json::Object value;
  value.set("type", json::Value(type));
  return value;
}

// An empty id counts as absent. The result is a view of the caller's characters or of the
// fallback, so it must not outlive them.
std::string_view model_or(std::optional<std::string_view> model_id, std::string_view fallback) {
  return model_id && !model_id->empty() ? *model_id : fallback;
}

}  // namespace

Task<AssistantEventStream> AnthropicProvider::stream(StreamRequest request, CancellationToken token) const {
  return anthropic_request(*this, std::move(request), std::move(token));
}

// Changes a copy, so a named provider keeps its address. The overload for temporaries below
// changes the object itself and moves it out, which saves that copy.
AnthropicProvider AnthropicProvider::with_base_url(std::string_view url) const& {
  AnthropicProvider copy = *this;
  copy.replace_base_url(url);
  return copy;
}

AnthropicProvider AnthropicProvider::with_base_url(std::string_view url) && {
  replace_base_url(url);
  return std::move(*this);
}

AnthropicProvider new_anthropic_compatible_provider(std::string_view provider_id, std::string_view base_url,
                                                    std::string_view api_key, std::string_view model_id) {
  return AnthropicProvider(provider_id, base_url, api_key, model_id);
}

AnthropicProvider new_deepseek_provider(std::string_view api_key, std::optional<std::string_view> model_id) {
  const std::string_view model = model_or(model_id, "deepseek-flash");
  AnthropicProvider provider =
      new_anthropic_compatible_provider("deepseek", std::string(kDeepSeekApiRoot) + "/anthropic", api_key, model);
  provider.set_server_tools({server_tool("web_search_20250305", "web_search")});
  // A catalog entry decides alone; the name is looked at only without one. An unlisted
  // "DeepSeek-VL2" is lowered to "deepseek-vl2", holds "vl" and so gets images.
  if (const auto& known = provider.model_info()) {
    provider.set_supports_images(known->images);
  } else {
    const std::string lowered = text::ascii_lowered(model);
    provider.set_supports_images(lowered.find("vl") != std::string::npos || lowered.find("vision") != std::string::npos);
  }
  return provider;
}

AnthropicProvider new_anthropic_provider(std::string_view api_key, std::optional<std::string_view> model_id) {
  const std::string_view model = model_or(model_id, "claude-opus-5");
  // One flag picks both tool versions and the thinking default, so that the three stay in step for
  // a model.
  const bool legacy = is_legacy_claude_model(model);
  AnthropicProvider provider = new_anthropic_compatible_provider("anthropic", kAnthropicApiRoot, api_key, model);
  provider.set_server_tools({server_tool(legacy ? "web_search_20250305" : "web_search_20260209", "web_search"),
                             server_tool(legacy ? "web_fetch_20250910" : "web_fetch_20260209", "web_fetch")});
  if (!legacy) provider.set_default_thinking(of_type("adaptive"));
  provider.set_default_max_tokens(32000);
  return provider;
}

}  // namespace zelto::agent
