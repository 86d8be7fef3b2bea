// The ChatGPT provider: replies through the ChatGPT back end for a user who
// signed in with their ChatGPT account, so that use counts against that
// account. The back end speaks the Responses protocol and wants the
// account id of the sign-in with every request.
//
// A plain value while it is being built: the builders adjust it through the
// setters, then share it as a Provider, after which it never changes.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/http/http_client.hpp"
#include "agent/src/providers/provider.hpp"
#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"
#include "agent/src/providers/signin/token_endpoint.hpp"
#include "models/src/raw_model.hpp"
#include "models/src/thinking_level.hpp"

namespace zelto::agent {

inline constexpr std::string_view kChatGptDefaultModel = "gpt-6.1-sol";
inline constexpr std::string_view kChatGptSignInPrefix = "ChatGPT sign-in: ";
inline constexpr std::string_view kChatGptResponsesPath = "/backend-api/codex/responses";

class ChatGptProvider final : public Provider {
 public:
  // Model `model_id` ("gpt-6.1-sol" when absent or empty), the catalog model
  // of ("chatgpt", model), a new HTTP client, images of tool results kept
  // inside the tool output, no thinking level; the addresses and client id
  // from `settings`.
  ChatGptProvider(std::optional<std::string_view> model_id, std::shared_ptr<ChatGptTokenSource> token_source,
                  const SignInSettings& settings);

  std::string_view provider_id() const override { return "chatgpt"; }
  std::string_view model_id() const override { return model_id_; }
  bool supports_images() const override { return true; }
  std::shared_ptr<const models::RawModel> model_info() const override { return catalog_model_; }
  // POST {back end}{kChatGptResponsesPath}; see chatgpt_request.hpp.
  Task<AssistantEventStream> stream(StreamRequest request, CancellationToken token) const override;

  const SignInSettings& settings() const { return settings_; }
  const std::shared_ptr<ChatGptTokenSource>& token_source() const { return token_source_; }
  bool images_in_separate_item() const { return false; }
  std::optional<models::ThinkingLevel> thinking_level() const { return thinking_level_; }
  std::chrono::milliseconds refresh_limit() const { return refresh_limit_; }
  const std::shared_ptr<http::HttpClient>& http_client() const { return client_; }

  void set_catalog_model(std::shared_ptr<const models::RawModel> model) { catalog_model_ = std::move(model); }
  void set_thinking_level(std::optional<models::ThinkingLevel> level) { thinking_level_ = level; }
  // The whole token refresh, connecting to the last byte of the answer.
  void set_refresh_limit(std::chrono::milliseconds limit) { refresh_limit_ = limit; }
  void set_http_client(std::shared_ptr<http::HttpClient> client) { client_ = std::move(client); }

 private:
  std::string model_id_;
  std::shared_ptr<ChatGptTokenSource> token_source_;
  SignInSettings settings_;
  std::shared_ptr<http::HttpClient> client_;
  std::shared_ptr<const models::RawModel> catalog_model_;
  std::optional<models::ThinkingLevel> thinking_level_;
  std::chrono::milliseconds refresh_limit_ = kTokenRefreshLimit;
};

// Never fails.
ChatGptProvider new_chatgpt_provider(std::optional<std::string_view> model_id,
                                     std::shared_ptr<ChatGptTokenSource> token_source, const SignInSettings& settings);

// The effort ChatGPT is asked for: minimal and low "low", medium, high,
// xhigh, max; none for off or no level.
std::optional<std::string_view> chatgpt_effort(std::optional<models::ThinkingLevel> level);

}  // namespace zelto::agent
