/*
 * Runs the ChatGPT browser sign-in from the authorization URL to stored tokens. A fresh PKCE set
 * ties the steps together: its state identifies the callback, its challenge goes out in the URL
 * and its verifier goes with the code to the token endpoint. The callback wait races the browser
 * opener, then the code is exchanged and the answer checked field by field. Tokens are stored only
 * after the required ones and the account id have been found, so a failure before that leaves the
 * stored credentials untouched.
 */
#include "runner/src/state/provider_auth/chatgpt_sign_in.hpp"

#include "base/src/base/async/blocking.hpp"
#include "agent/src/providers/chatgpt/chatgpt_tokens.hpp"
#include "agent/src/providers/signin/token_claims.hpp"
#include "agent/src/providers/signin/token_endpoint.hpp"
#include "agent/src/providers/signin/token_handling.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/race.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/http/query_values.hpp"
#include "base/src/json/parse.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/provider_auth/chatgpt_callback.hpp"

namespace zelto::provider_auth {
namespace {

// The listener binds in the waiter; the browser opens a moment later.
constexpr std::chrono::milliseconds kBrowserDelay{50};

// Runs beside the callback wait, so the short sleep gives the listener time to bind before the
// browser can be redirected to it.
Task<Result<std::string>> open_browser_after_bind(const BrowserOpener& open_browser, std::string url) {
  co_await sleep_for(kBrowserDelay);
  co_return co_await open_browser_then_hold(open_browser, std::move(url));
}

}  // namespace

std::string chatgpt_redirect_uri(std::uint16_t port) {
  return "http://localhost:" + std::to_string(port) + "/auth/callback";
}

// Only the challenge appears in the URL; the verifier stays in the process until the exchange.
// S256 tells the server that the challenge is the SHA-256 hash of the verifier.
std::string chatgpt_authorize_url(const agent::Pkce& pkce, const agent::SignInSettings& settings) {
  return http::url_with_query(settings.chatgpt_signin_server + "/oauth/authorize",
                              {{"response_type", "code"},
                               {"client_id", settings.chatgpt_client_id},
                               {"redirect_uri", chatgpt_redirect_uri(settings.chatgpt_callback_port)},
                               {"scope", kChatGptScope},
                               {"code_challenge", pkce.challenge},
                               {"code_challenge_method", "S256"},
                               {"id_token_add_organizations", "true"},
                               {"codex_cli_simplified_flow", "true"},
                               {"state", pkce.state}});
}

Task<Result<credentials::ChatGptTokens>> sign_in_chatgpt(app::App& app, const SignInServices& services,
                                                         CancellationToken abort) {
  const agent::SignInSettings& settings = services.settings;
  // Checked first, so a build without these values fails before a port is bound or a browser
  // opened.
  if (settings.chatgpt_client_id.empty() || settings.chatgpt_signin_server.empty())
    co_return fail(std::string(kChatGptNotSetUp));
  const agent::Pkce pkce = agent::new_pkce();
  std::string url = chatgpt_authorize_url(pkce, settings);
  // Whichever side finishes first settles the attempt. The callback side gives a code, a refusal
  // or a timeout; the opener's side lets a browser that failed to open end the wait early.
  auto waited = co_await race(wait_for_chatgpt_callback(pkce.state, settings.chatgpt_callback_port, services.wait_limit, services.owner),
                              open_browser_after_bind(services.open_browser, std::move(url)));
  // Both sides share one result type, so a success from the opener would be taken for a code as
  // well. The opener must therefore not finish successfully while the callback is still awaited.
  Result<std::string> code = waited.index() == 0 ? std::move(std::get<0>(waited)) : std::move(std::get<1>(waited));
  if (!code.ok()) co_return std::move(code).error();

  agent::TokenExchangeRequest exchange;
  exchange.url = agent::chatgpt_token_url(settings.chatgpt_signin_server);
  exchange.code = std::move(*code);
  // OAuth requires the same redirect URI here as in the authorization request, so both are built
  // by the same function from the same port.
  exchange.redirect_uri = chatgpt_redirect_uri(settings.chatgpt_callback_port);
  exchange.client_id = settings.chatgpt_client_id;
  exchange.code_verifier = pkce.verifier;
  auto answered = co_await agent::post_token_exchange(*app::http_client(app), std::move(exchange), abort);
  if (!answered.ok()) co_return std::move(answered).error();
  // The body must be JSON whatever the status: a gateway's page says nothing
  // about the sign-in.
  auto parsed = json::parse(answered->body);
  if (!parsed.ok()) co_return fail(std::string(agent::kTokenResponseUnreadable) + parsed.error().message());
  const json::Value& answer = *parsed;
  // Comes after parsing because the rejection text is built from the JSON answer as well as the
  // status.
  if (answered->status < 200 || answered->status > 299)
    co_return fail(agent::token_rejection_text(answered->status, answer));

  credentials::ChatGptTokens tokens;
  auto access_token = agent::answer_string(answer, "access_token");
  if (!access_token) co_return fail(std::string(agent::kNoAccessToken));
  tokens.access_token = std::move(*access_token);
  auto refresh_token = agent::answer_string(answer, "refresh_token");
  if (!refresh_token) co_return fail(std::string(agent::kNoRefreshToken));
  tokens.refresh_token = std::move(*refresh_token);
  // Unlike the two tokens above, the id token may be missing; the optional is kept as it is.
  tokens.id_token = agent::answer_string(answer, "id_token");
  // The default lifetime is passed along with the current time for an answer that does not state a
  // usable expiry.
  tokens.expires_at =
      agent::token_expiry(answer, agent::unix_now_seconds(app::clock(app)), agent::kChatGptDefaultLifetime);
  // Both tokens are offered as sources of claims, so a missing id token does not by itself end the
  // sign-in.
  const auto claims = agent::sign_in_claims(tokens.id_token, tokens.access_token);
  auto account_id = agent::chatgpt_account_id(claims, settings.chatgpt_auth_claim_namespace);
  // The account id is required, whereas the email below may stay empty.
  if (!account_id) co_return fail(std::string(agent::kNoChatGptAccount));
  tokens.account_id = std::move(*account_id);
  tokens.email = agent::string_claim(claims, "email");
  // Storing runs off the coroutine's executor because it may block. The lambda captures by
  // reference, which holds only because the coroutine waits here and keeps `tokens` alive until
  // the work is done.
  ZELTO_CO_TRY_STATUS(co_await run_blocking([&] { return credentials::store_chatgpt_sign_in(app, tokens); }));
  co_return tokens;
}

}  // namespace zelto::provider_auth
