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

#include "agent/src/http/http_client.hpp"
#include "agent/src/json/value.hpp"
#include "agent/src/provider.hpp"
#include "agent/src/retry/retry_delay.hpp"
#include "models/src/raw_model.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

class AnthropicProvider final : public Provider {
 public:
  // The shared constructor rules: the base URL without its trailing "/",
  // the catalog model looked up once (provider id, model id), a new HTTP
  // client, no server tools, no default thinking, 16384 default max tokens,
  // 2 retries with a 60000 ms cap on server-requested delays, images, prompt
  // cache and eager input on, no thinking level, the agent's user agent.
  AnthropicProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                    std::string_view model_id);

  std::string_view provider_id() const override { return provider_id_; }
  std::string_view model_id() const override { return model_id_; }
  bool supports_images() const override { return supports_images_; }
  std::shared_ptr<const models::RawModel> model_info() const override { return catalog_model_; }
  // POST {base}/v1/messages; see anthropic_request.hpp.
  Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const override;

  const std::string& base_url() const { return base_url_; }
  const std::string& api_key() const { return api_key_; }
  // Placed first in the request's tools.
  const json::Array& server_tools() const { return server_tools_; }
  // Sent as `thinking` when no thinking level applies.
  const std::optional<json::Value>& default_thinking() const { return default_thinking_; }
  // `max_tokens` when the request gives none.
  std::uint64_t default_max_tokens() const { return default_max_tokens_; }
  const RequestRetrySettings& retry() const { return retry_; }
  bool prompt_cache() const { return prompt_cache_; }
  // `eager_input_streaming` on every request tool.
  bool eager_input() const { return eager_input_; }
  std::optional<models::ThinkingLevel> thinking_level() const { return thinking_level_; }
  const std::string& user_agent() const { return user_agent_; }
  const std::shared_ptr<http::HttpClient>& http_client() const { return client_; }

  // The same provider at another address (trailing "/" removed); nothing
  // else changes, the catalog model stays as it was looked up.
  AnthropicProvider with_base_url(std::string_view url) const&;
  AnthropicProvider with_base_url(std::string_view url) &&;

  void set_catalog_model(std::shared_ptr<const models::RawModel> model) { catalog_model_ = std::move(model); }
  void set_supports_images(bool on) { supports_images_ = on; }
  void set_server_tools(json::Array tools) { server_tools_ = std::move(tools); }
  void set_default_thinking(std::optional<json::Value> thinking) { default_thinking_ = std::move(thinking); }
  void set_default_max_tokens(std::uint64_t tokens) { default_max_tokens_ = tokens; }
  void set_retry(RequestRetrySettings retry) { retry_ = retry; }
  void set_prompt_cache(bool on) { prompt_cache_ = on; }
  void set_eager_input(bool on) { eager_input_ = on; }
  void set_thinking_level(std::optional<models::ThinkingLevel> level) { thinking_level_ = level; }
  void set_user_agent(std::string user_agent) { user_agent_ = std::move(user_agent); }
  void set_http_client(std::shared_ptr<http::HttpClient> client) { client_ = std::move(client); }

 private:
  std::string provider_id_;
  std::string base_url_;
  std::string api_key_;
  std::string model_id_;
  json::Array server_tools_;
  std::optional<json::Value> default_thinking_;
  std::shared_ptr<http::HttpClient> client_;
  std::shared_ptr<const models::RawModel> catalog_model_;
  std::uint64_t default_max_tokens_ = 16384;
  RequestRetrySettings retry_{2, 60000};
  bool supports_images_ = true;
  bool prompt_cache_ = true;
  bool eager_input_ = true;
  std::optional<models::ThinkingLevel> thinking_level_;
  std::string user_agent_;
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
