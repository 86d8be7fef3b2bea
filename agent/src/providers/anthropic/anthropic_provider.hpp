// The Messages-API provider: Anthropic itself, DeepSeek's compatible
// endpoint, and every catalog or custom model whose wire is "messages".
//
// A plain value while it is being built: the builders adjust it through the
// setters, then share it as a Provider, after which it never changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"
#include "agent/src/providers/http_api_provider.hpp"

namespace zelto::agent {

class AnthropicProvider final : public HttpApiProvider {
 public:
  // The shared constructor rules (http_api_provider.hpp) with no server
  // tools, no default thinking, 16384 default max tokens, prompt cache and
  // eager input on.
  AnthropicProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                    std::string_view model_id)
      : HttpApiProvider(provider_id, base_url, api_key, model_id) {}

  // POST {base}/v1/messages; see anthropic_request.hpp.
  Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const override;

  // Placed first in the request's tools.
  const json::Array& server_tools() const { return server_tools_; }
  // Sent as `thinking` when no thinking level applies.
  const std::optional<json::Value>& default_thinking() const { return default_thinking_; }
  // `max_tokens` when the request gives none.
  std::uint64_t default_max_tokens() const { return default_max_tokens_; }
  bool prompt_cache() const { return prompt_cache_; }
  // `eager_input_streaming` on every request tool.
  bool eager_input() const { return eager_input_; }

  // The same provider at another address (trailing "/" removed); nothing
  // else changes, the catalog model stays as it was looked up.
  AnthropicProvider with_base_url(std::string_view url) const&;
  AnthropicProvider with_base_url(std::string_view url) &&;

  void set_server_tools(json::Array tools) { server_tools_ = std::move(tools); }
  void set_default_thinking(std::optional<json::Value> thinking) { default_thinking_ = std::move(thinking); }
  void set_default_max_tokens(std::uint64_t tokens) { default_max_tokens_ = tokens; }
  void set_prompt_cache(bool on) { prompt_cache_ = on; }
  void set_eager_input(bool on) { eager_input_ = on; }

 private:
  json::Array server_tools_;
  std::optional<json::Value> default_thinking_;
  std::uint64_t default_max_tokens_ = 16384;
  bool prompt_cache_ = true;
  bool eager_input_ = true;
};

// Any Messages-API provider, with the shared rules above.
AnthropicProvider new_anthropic_compatible_provider(std::string_view provider_id, std::string_view base_url,
                                                    std::string_view api_key, std::string_view model_id);

// "deepseek" at {DeepSeek root}/anthropic; model "deepseek-flash" when the
// given one is absent or empty; only web search (web_search_20250305); images
// as the catalog says, else when the lower-cased id holds "vl" or "vision".
AnthropicProvider new_deepseek_provider(std::string_view api_key, std::optional<std::string_view> model_id = {});

// "anthropic" at the Anthropic root; model "claude-opus-5" when absent or
// empty; web search and fetch in the versions of the model's generation;
// default thinking {"type":"adaptive"} (none for an older model); 32000
// default max tokens.
AnthropicProvider new_anthropic_provider(std::string_view api_key, std::optional<std::string_view> model_id = {});

}  // namespace zelto::agent
