/*
 * Renews a saved ChatGPT sign-in and decides when that is due. A refresh posts the stored refresh
 * token, checks the answer step by step, and builds a fresh set of tokens, reading the account id
 * and email from the claims of the new tokens. Any failed check ends the refresh with its text and
 * leaves the loaded tokens untouched.
 */
#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/json/parse.hpp"
#include "agent/src/providers/signin/token_claims.hpp"
#include "agent/src/providers/signin/token_endpoint.hpp"
#include "agent/src/providers/signin/token_handling.hpp"

namespace zelto::agent {
std::optional<std::string> chatgpt_account_id(const std::optional<json::Value>& claims, std::string_view claim_namespace) {
  if (!claims) return std::nullopt;
  // The claim inside the namespace object wins; a missing object, or an id there that is not a
  // string, falls through to the top-level claim.
  if (const json::Value* auth = claims->find(claim_namespace)) {
    if (const json::Value* id = auth->find("chatgpt_account_id"); id && id->is_string()) return id->as_string();
  }
  return string_claim(claims, "chatgpt_account_id");
}

// With expires_at 1000 and a lead of 60, the tokens are due from second 940 on.
bool chatgpt_tokens_due(const ChatGptTokens& tokens, const Clock& clock) {
  return tokens_due_at(tokens.expires_at, unix_now_seconds(clock), kChatGptRefreshLead);
}

std::string chatgpt_token_url(std::string_view signin_server) { return std::string(signin_server) + "/oauth/token"; }

Task<Result<ChatGptTokens>> refresh_chatgpt_tokens(const http::HttpClient& client, const ChatGptRefresh& refresh,
                                                   const ChatGptTokens& loaded, CancellationToken abort) {
  TokenRefreshRequest request;
  request.url = chatgpt_token_url(refresh.signin_server);
  request.refresh_token = loaded.refresh_token;
  request.client_id = refresh.client_id;
  request.limit = refresh.limit;
  auto answered = co_await post_token_refresh(client, std::move(request), abort);
  if (!answered.ok()) co_return std::move(answered).error();
  // The body must be JSON whatever the status: a gateway's HTML page says
  // nothing about the sign-in.
  auto parsed = json::parse(answered->body);
  if (!parsed.ok()) co_return fail(std::string(kTokenResponseUnreadable) + parsed.error().message());
  const json::Value& answer = *parsed;
  // Every 2xx status passes; a 304 or 400 fails with a text made from the status and the parsed
  // answer.
  if (answered->status < 200 || answered->status > 299)
    co_return fail(token_rejection_text(answered->status, answer));

  auto access_token = answer_string(answer, "access_token");
  if (!access_token) co_return fail(std::string(kNoAccessToken));
  auto refresh_token = answer_string(answer, "refresh_token");
  if (!refresh_token) co_return fail(std::string(kNoRefreshToken));
  // The clock is reached through the executor this coroutine runs on, so the expiry below follows
  // that executor's clock.
  const auto executor = co_await boost::asio::this_coro::executor;
  ChatGptTokens tokens;
  tokens.access_token = std::move(*access_token);
  // An empty one would replace the only refresh token that still works.
  tokens.refresh_token = refresh_token->empty() ? loaded.refresh_token : std::move(*refresh_token);
  tokens.id_token = answer_string(answer, "id_token");
  // The time is read after the answer has arrived, so the lifetime counts from then and not from
  // the sending of the request.
  tokens.expires_at = token_expiry(answer, unix_now_seconds(clock_of(executor)), kChatGptDefaultLifetime);
  // Reads the tokens from the new set, because the local access_token has been moved from by now.
  const auto claims = sign_in_claims(tokens.id_token, tokens.access_token);
  auto account_id = chatgpt_account_id(claims, refresh.auth_claim_namespace);
  // Each request names the account in a header, so a refresh that yields no account id fails even
  // though it brought new tokens.
  if (!account_id) co_return fail(std::string(kNoChatGptAccount));
  tokens.account_id = std::move(*account_id);
  tokens.email = string_claim(claims, "email");
  co_return tokens;
}

}  // namespace zelto::agent
