/*
 * Decides when Grok tokens are due and trades a refresh token for new ones at the issuer's token
 * endpoint. The answer is parsed once, and that JSON value serves both outcomes: a status outside
 * 200 to 299 becomes a rejection text, any other status is read as new tokens.
 */
#include "agent/src/providers/grok/grok_tokens.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/json/parse.hpp"
#include "base/src/json/scalar_text.hpp"
#include "agent/src/providers/signin/token_claims.hpp"
#include "agent/src/providers/signin/token_endpoint.hpp"
#include "agent/src/providers/signin/token_handling.hpp"

namespace zelto::agent {
json::Value read_grok_answer(std::string_view body) {
  std::string repaired;
  json::append_repaired_utf8(repaired, body);
  auto parsed = json::parse(repaired);
  // A parse failure is not reported here, so the caller can still judge the answer by its status.
  return parsed.ok() ? std::move(*parsed) : json::Value();
}

std::string grok_rejection_text(std::uint16_t status, const json::Value& answer) {
  const std::string message = token_rejection_message(answer);
  std::string text = token_rejection_text(status, answer);
  // Status 403 is enough by itself; for other statuses the server's message is searched,
  // case-sensitively, before the note is added.
  const bool subscription = status == 403 || message.find("subscription") != std::string::npos ||
                            message.find("not eligible") != std::string::npos;
  if (subscription) text += kGrokSubscriptionNote;
  return text;
}


bool grok_tokens_due(const GrokTokens& tokens, const Clock& clock) {
  // With expires_at 1000 the tokens are due from 700 on, but not yet at 699.
  return tokens_due_at(tokens.expires_at, unix_now_seconds(clock), kGrokRefreshLead);
}

std::string grok_token_url(std::string_view issuer) { return std::string(issuer) + "/oauth2/token"; }

Task<Result<GrokTokens>> refresh_grok_tokens(const http::HttpClient& client, const GrokRefresh& refresh,
                                             const GrokTokens& loaded, CancellationToken abort) {
  TokenRefreshRequest request;
  request.url = grok_token_url(refresh.issuer);
  request.headers = {{"Accept", "application/json"}};
  request.refresh_token = loaded.refresh_token;
  request.client_id = refresh.client_id;
  request.limit = refresh.limit;
  auto answered = co_await post_token_refresh(client, std::move(request), abort);
  if (!answered.ok()) co_return std::move(answered).error();
  const json::Value answer = read_grok_answer(answered->body);
  if (answered->status < 200 || answered->status > 299) co_return fail(grok_rejection_text(answered->status, answer));

  auto access_token = answer_string(answer, "access_token");
  if (!access_token) co_return fail(std::string(kNoAccessToken));
  const auto executor = co_await boost::asio::this_coro::executor;
  GrokTokens tokens;
  tokens.access_token = std::move(*access_token);
  auto refresh_token = answer_string(answer, "refresh_token");
  // An empty refresh token counts as missing; storing it would lose the one the next refresh
  // needs.
  tokens.refresh_token = refresh_token && !refresh_token->empty() ? std::move(*refresh_token) : loaded.refresh_token;
  tokens.id_token = answer_string(answer, "id_token");
  // The clock is read after the answer has arrived. Without a lifetime in the answer, a refresh at
  // 100000 expires at 121600.
  tokens.expires_at = token_expiry(answer, unix_now_seconds(clock_of(executor)), kGrokDefaultLifetime);
  // Must follow the token assignments above: the access token has been moved into `tokens` by now.
  const auto claims = sign_in_claims(tokens.id_token, tokens.access_token);
  auto sub = string_claim(claims, "sub");
  tokens.account_id = sub ? std::move(sub) : loaded.account_id;
  auto email = string_claim(claims, "email");
  tokens.email = email ? std::move(email) : loaded.email;
  co_return tokens;
}

}  // namespace zelto::agent
