// What every provider of a model API reached with an API key stores: the
// identity, address and key, the catalog model, the HTTP client, the retry
// settings, the image flag, the thinking level and the user agent, and the
// constructor rules they share.
//
// A plain value while it is being built: the builders adjust it through the
// setters, then share it as a Provider, after which it never changes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/http/http_client.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/retry/retry_delay.hpp"
#include "models/src/raw_model.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

class HttpApiProvider : public Provider {
 public:
  std::string_view provider_id() const override { return provider_id_; }
  std::string_view model_id() const override { return model_id_; }
  bool supports_images() const override { return supports_images_; }
  std::shared_ptr<const models::RawModel> model_info() const override { return catalog_model_; }

  const std::string& base_url() const { return base_url_; }
  // An empty key sends no key header.
  const std::string& api_key() const { return api_key_; }
  const RequestRetrySettings& retry() const { return retry_; }
  std::optional<models::ThinkingLevel> thinking_level() const { return thinking_level_; }
  const std::string& user_agent() const { return user_agent_; }
  const std::shared_ptr<http::HttpClient>& http_client() const { return client_; }

  void set_catalog_model(std::shared_ptr<const models::RawModel> model) { catalog_model_ = std::move(model); }
  void set_supports_images(bool on) { supports_images_ = on; }
  void set_retry(RequestRetrySettings retry) { retry_ = retry; }
  void set_thinking_level(std::optional<models::ThinkingLevel> level) { thinking_level_ = level; }
  void set_user_agent(std::string user_agent) { user_agent_ = std::move(user_agent); }
  void set_http_client(std::shared_ptr<http::HttpClient> client) { client_ = std::move(client); }

 protected:
  // The shared constructor rules: the base URL without its trailing "/",
  // the catalog model looked up once (provider id, model id), a new HTTP
  // client, 2 retries with a 60000 ms cap on server-requested delays, images
  // on, no thinking level, the agent's user agent.
  HttpApiProvider(std::string_view provider_id, std::string_view base_url, std::string_view api_key,
                  std::string_view model_id);

  // Trailing "/" removed; nothing else changes.
  void replace_base_url(std::string_view url);

 private:
  std::string provider_id_;
  std::string base_url_;
  std::string api_key_;
  std::string model_id_;
  std::shared_ptr<http::HttpClient> client_;
  std::shared_ptr<const models::RawModel> catalog_model_;
  RequestRetrySettings retry_{2, 60000};
  bool supports_images_ = true;
  std::optional<models::ThinkingLevel> thinking_level_;
  std::string user_agent_;
};

}  // namespace zelto::agent
