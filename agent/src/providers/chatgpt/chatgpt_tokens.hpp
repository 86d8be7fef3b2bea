// The saved ChatGPT sign-in, the source it is read from and written back
// to, and its refresh at the ChatGPT sign-in server.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/json/value.hpp"
#include "agent/src/providers/signin/signin_tokens.hpp"
#include "agent/src/providers/signin/token_source.hpp"

namespace zelto::agent {

// Where a ChatGPT provider reads the saved sign-in ("ChatGPT is not
// connected" without one) and writes refreshed tokens.
using ChatGptTokenSource = SignInTokenSource<ChatGptTokens>;

// ChatGPT tokens are refreshed this many seconds before they expire.
inline constexpr std::uint64_t kChatGptRefreshLead = 60;
// The lifetime of refreshed tokens whose answer gives none.
inline constexpr std::uint64_t kChatGptDefaultLifetime = 3600;

inline constexpr std::string_view kNoRefreshToken = "Token response has no refresh_token";
inline constexpr std::string_view kNoChatGptAccount = "Sign-in token carries no ChatGPT account id";

// The account id: the namespace object's "chatgpt_account_id" when text,
// else the top-level claim of that name when text.
std::optional<std::string> chatgpt_account_id(const std::optional<json::Value>& claims,
                                              std::string_view claim_namespace);

// Whether now (whole seconds, 0 before 1970) + 60 >= expires_at.
bool chatgpt_tokens_due(const ChatGptTokens& tokens, const Clock& clock);

// {sign-in server}/oauth/token
std::string chatgpt_token_url(std::string_view signin_server);

struct ChatGptRefresh {
  std::string signin_server;
  std::string client_id;
  std::string auth_claim_namespace;
  std::chrono::milliseconds limit;
};

// One refresh-token grant: the new tokens, or the failure text. The account
// id must come from the new tokens' claims; the email is what they say,
// nothing is carried over but a refresh token the answer leaves empty.
Task<Result<ChatGptTokens>> refresh_chatgpt_tokens(const http::HttpClient& client, const ChatGptRefresh& refresh,
                                                   const ChatGptTokens& loaded, CancellationToken abort);

}  // namespace zelto::agent
