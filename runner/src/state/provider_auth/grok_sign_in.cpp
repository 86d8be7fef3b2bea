/*
 * Signs the user in to Grok in the browser and stores the resulting tokens. The order of steps
 * matters: the issuer is settled and checked first, then a loopback port is bound, because the
 * redirect address in the authorization URL contains that port. The callback waiter then races the
 * browser opener for a code, which is exchanged for tokens together with the PKCE verifier.
 * Account id and e-mail come from the token claims, with a userinfo request filling gaps. Storing
 * comes last, so an earlier failure leaves nothing saved.
 */
#include "runner/src/state/provider_auth/grok_sign_in.hpp"

#include <boost/asio/this_coro.hpp>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "agent/src/providers/grok/grok_tokens.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "agent/src/providers/signin/token_claims.hpp"
#include "agent/src/providers/signin/token_endpoint.hpp"
#include "agent/src/providers/signin/token_handling.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/credentials/grok_revoke.hpp"
#include "runner/src/state/provider_auth/grok_callback.hpp"

namespace zelto::provider_auth {
namespace {

constexpr std::string_view kNoRefreshToken = "Token response has no refresh_token";

std::string grok_userinfo_url(std::string_view issuer) { return std::string(issuer) + "/oauth2/userinfo"; }

// The userinfo answer when it is a 2xx whose body reads as JSON; any other
// outcome is none, and the sign-in goes on without it.
Task<std::optional<json::Value>> fetch_userinfo(const http::HttpClient& client, std::string url,
                                                std::string_view access_token, CancellationToken abort) {
  // The request below carries the access token, so the address has to pass the same check as the
  // issuer before anything is sent.
  if (!agent::check_token_address(url).ok()) co_return std::nullopt;
  http::HttpRequest request;
  request.url = std::move(url);
  request.add_header("Authorization", "Bearer " + std::string(access_token));
  request.add_header("Accept", "application/json");
  request.timeout = agent::kTokenRefreshLimit;
  auto sent = co_await client.send(std::move(request), abort);
  if (!sent.ok()) co_return std::nullopt;
  std::unique_ptr<http::HttpResponse> response = std::move(*sent);
  if (response->head().status < 200 || response->head().status > 299) co_return std::nullopt;
  std::string body;
  for (;;) {
    auto chunk = co_await response->read_chunk(abort);
    if (!chunk.ok()) co_return std::nullopt;
    // A successful read without a chunk marks the end of the body.
    if (!*chunk) break;
    // Tested before appending, so the collected body never grows past the limit; a longer answer
    // counts as none.
    if (body.size() + (*chunk)->size() > agent::kTokenAnswerLimit) co_return std::nullopt;
    body += **chunk;
  }
  auto parsed = json::parse(body);
  if (!parsed.ok()) co_return std::nullopt;
  co_return std::move(*parsed);
}

// The order of `names` is the order of preference: given email, preferred_username and name, an
// answer holding the last two yields preferred_username.
std::optional<std::string> first_string(const json::Value& answer, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (auto value = agent::answer_string(answer, name)) return value;
  }
  return std::nullopt;
}

}  // namespace

std::string grok_redirect_uri(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port) + "/callback"; }

// Just the PKCE challenge goes through the browser; the verifier stays in this process until the
// token exchange. The state is what the callback listener later compares with.
std::string grok_authorize_url(const agent::Pkce& pkce, std::string_view issuer, std::string_view client_id,
                               std::string_view redirect_uri) {
  return http::url_with_query(std::string(issuer) + "/oauth2/authorize", {{"response_type", "code"},
                                                                          {"client_id", client_id},
                                                                          {"redirect_uri", redirect_uri},
                                                                          {"scope", kGrokScope},
                                                                          {"code_challenge", pkce.challenge},
                                                                          {"code_challenge_method", "S256"},
                                                                          {"state", pkce.state},
                                                                          {"referrer", "zelto"}});
}

Task<Result<credentials::GrokTokens>> sign_in_grok(app::App& app, const SignInServices& services,
                                                   CancellationToken abort) {
  const agent::SignInSettings& settings = services.settings;
  const auto issuer = credentials::grok_issuer(
      [&app](std::string_view name) { return app.variable(std::string(name).c_str()); }, settings);
  if (!issuer || settings.grok_client_id.empty()) co_return fail(std::string(kGrokNotSetUp));
  // Tokens go only to https or this machine: refuse before a port is bound.
  ZELTO_CO_TRY_STATUS(agent::check_token_address(*issuer));

  const agent::Pkce pkce = agent::new_pkce();
  const auto executor = co_await boost::asio::this_coro::executor;
  // Port 0 lets the system choose a free port, which is read back from the listener below.
  auto listener = listen_on_loopback(executor, 0);
  if (!listener.ok()) co_return fail(std::string(kGrokCannotListen) + listener.error().message());
  // Has to be taken before the listener is moved into the waiter, and is kept because the exchange
  // needs the same text again.
  const std::string redirect_uri = grok_redirect_uri(local_port(*listener));
  std::string url = grok_authorize_url(pkce, *issuer, settings.grok_client_id, redirect_uri);

  GrokCallbackContext context{pkce.state, settings.grok_account_site_origin, services.owner};
  // Both sides yield the same result type. Index 0 is the callback's outcome or its timeout; index
  // 1 means the browser could not be opened, so the attempt ends at once instead of running out
  // the wait limit.
  auto waited = co_await race(wait_for_grok_callback(std::move(*listener), std::move(context), services.wait_limit),
                              open_browser_then_hold(services.open_browser, std::move(url)));
  CallbackResult code = waited.index() == 0 ? std::move(std::get<0>(waited)) : std::move(std::get<1>(waited));
  if (!code.ok()) co_return std::move(code).error();

  agent::TokenExchangeRequest exchange;
  exchange.url = agent::grok_token_url(*issuer);
  exchange.headers = {{"Accept", "application/json"}};
  exchange.code = std::move(*code);
  // OAuth requires the same redirect address here as in the authorization request, so the stored
  // text is reused and not rebuilt.
  exchange.redirect_uri = redirect_uri;
  exchange.client_id = settings.grok_client_id;
  // The counterpart of the challenge in the authorization URL; a verifier from another Pkce would
  // not match it.
  exchange.code_verifier = pkce.verifier;
  auto answered = co_await agent::post_token_exchange(*app.http_client, std::move(exchange), abort);
  if (!answered.ok()) co_return std::move(answered).error();
  // Read before the status is looked at, because the rejection text is built from the answer too.
  const json::Value answer = agent::read_grok_answer(answered->body);
  if (answered->status < 200 || answered->status > 299)
    co_return fail(agent::grok_rejection_text(answered->status, answer));

  credentials::GrokTokens tokens;
  auto access_token = agent::answer_string(answer, "access_token");
  if (!access_token) co_return fail(std::string(agent::kNoAccessToken));
  tokens.access_token = std::move(*access_token);
  auto refresh_token = agent::answer_string(answer, "refresh_token");
  // An empty refresh token is treated like a missing one, and the sign-in fails before anything is
  // stored.
  if (!refresh_token || refresh_token->empty()) co_return fail(std::string(kNoRefreshToken));
  tokens.refresh_token = std::move(*refresh_token);
  tokens.id_token = agent::answer_string(answer, "id_token");
  tokens.expires_at = agent::token_expiry(answer, agent::unix_now_seconds(app.clock), agent::kGrokDefaultLifetime);
  const auto claims = agent::sign_in_claims(tokens.id_token, tokens.access_token);
  tokens.account_id = agent::string_claim(claims, "sub");
  tokens.email = agent::string_claim(claims, "email");
  // Claims that are present are kept: with a "sub" but no "email", the request is made and just
  // the e-mail is filled in. If it fails, the sign-in is stored with the gap.
  if (!tokens.account_id || !tokens.email) {
    if (auto info = co_await fetch_userinfo(*app.http_client, grok_userinfo_url(*issuer), tokens.access_token, abort)) {
      if (!tokens.account_id) tokens.account_id = agent::answer_string(*info, "sub");
      if (!tokens.email) tokens.email = first_string(*info, {"email", "preferred_username", "name"});
    }
  }
  // Runs as blocking work, away from the coroutine's executor. Capturing by reference works
  // because this frame is suspended until the store is done; a failed store returns its error, not
  // the tokens.
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&] { return credentials::store_grok_sign_in(app, tokens); }));
  co_return tokens;
}

}  // namespace zelto::provider_auth
