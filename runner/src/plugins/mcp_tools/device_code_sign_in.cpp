/*
 * Runs one device-code sign-in as a coroutine, from the request for a code to the document that is
 * saved. The code is published in three places (the card, the shared prompt table and the status
 * override) before polling starts. Polling ends with tokens, a refusal, a failed request or the
 * deadline, and the prompt is taken out of the table after any of them. The server's interval and
 * lifetime pass through two clamping functions first, so its numbers can't make the loop spin or
 * wait without end. Failures travel as user-facing text in the Result.
 */
#include "runner/src/plugins/mcp_tools/device_code_sign_in.hpp"

#include <boost/url/parse.hpp>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "agent/src/providers/signin/form_body.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"
#include "runner/src/plugins/mcp/http_connect.hpp"
#include "runner/src/plugins/mcp/oauth_values.hpp"

namespace zelto::mcp_tools {
namespace {

// Serves both the local deadline and the server's expired_token, so the user reads the same
// sentence whichever side notices first.
constexpr std::string_view kExpiredText = "The code expired before it was entered.";
constexpr std::string_view kDeniedText = "The sign-in was denied.";


// The token endpoint's own words: outside text, shown to the user.
std::string refusal_detail(const json::Value& answer, std::string_view otherwise) {
  // The description is preferred because it is written for people, while `error` is a short code.
  // Both come from the server and are scrubbed; `otherwise` is the caller's own text and is
  // returned as it is.
  if (const std::string* description = mcp::string_member(answer, "error_description"))
    return text::scrub_outside_text(*description);
  if (const std::string* error = mcp::string_member(answer, "error")) return text::scrub_outside_text(*error);
  return std::string(otherwise);
}

std::string page_site(const std::string& page) {
  const auto parsed = boost::urls::parse_uri(page);
  if (!parsed || !parsed->has_authority() || parsed->encoded_host().empty()) return page;
  return std::string(parsed->encoded_host());
}


// Lets the tokens object carry the same keys whatever the server left out.
json::Value member_or_null(const json::Value& answer, std::string_view name) {
  const json::Value* member = answer.find(name);
  return member != nullptr ? *member : json::Value();
}

struct Shown {
  std::string device_code;
  std::string user_code;
};

// Polls until tokens come, the user refuses or the deadline passes.
Task<Result<json::Value>> poll_for_tokens(app::App& app, const DeviceCodeSignIn& sign_in, const mcp::HostHttp& http,
                                          const std::string& device_code, std::chrono::seconds interval,
                                          Clock::TimePoint deadline) {
  const std::string& name = sign_in.display_name;
  for (;;) {
    // The wait comes before the first request too, since the user can't have entered the code yet.
    // The deadline is checked after waking, so no request goes out once it has passed: with an
    // interval of 5 and a lifetime of 12 seconds, polls go out at about 5 and 10, and the wake at
    // 15 ends with the expired text.
    co_await app.clock.sleep_until(app.clock.now() + interval);
    if (app.clock.now() >= deadline) co_return fail(std::string(kExpiredText));
    http::HttpRequest request =
        mcp::form_post(sign_in.endpoints.token_endpoint,
                  agent::form_urlencode({{"client_id", sign_in.client_id},
                                         {"device_code", device_code},
                                         {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}}));
    auto answer = co_await mcp::send_sign_in_request(http, std::move(request));
    // A failed request or an unreadable body ends the sign-in; only the two answers handled
    // further down lead to another round.
    if (!answer) co_return fail(name + " did not answer: " + answer.error().message());
    auto parsed = json::parse(*answer->body);
    if (!parsed) co_return fail(name + " sent an unreadable token response: " + parsed.error().message());
    // A token decides the outcome before any `error` member is looked at.
    if (const std::string* access = mcp::string_member(*parsed, "access_token")) {
      const std::string* type = mcp::string_member(*parsed, "token_type");
      json::Object tokens{{"access_token", json::Value(*access)},
                          {"token_type", json::Value(type ? *type : std::string("bearer"))},
                          {"refresh_token", member_or_null(*parsed, "refresh_token")},
                          {"expires_in", member_or_null(*parsed, "expires_in")},
                          {"refresh_token_expires_in", member_or_null(*parsed, "refresh_token_expires_in")},
                          {"scope", member_or_null(*parsed, "scope")}};
      // `expires_in` counts from the moment of issue, so the wall time is stored beside it; the
      // expiry can't be worked out from one without the other.
      co_return json::Value(json::Object{{"client_id", json::Value(sign_in.client_id)},
                                         {"tokens", json::Value(std::move(tokens))},
                                         {"signed_in_at", json::Value(app.clock.wall_seconds())},
                                         {"device_flow", json::Value(true)}});
    }
    const std::string* error = mcp::string_member(*parsed, "error");
    if (error != nullptr && *error == "authorization_pending") continue;
    if (error != nullptr && *error == "slow_down") {
      // The longer interval holds for all later polls: 5 becomes 10, and a second slow_down makes
      // it 15. The deadline still ends the loop however long the interval grows.
      interval += std::chrono::seconds(5);
      continue;
    }
    if (error != nullptr && *error == "expired_token") co_return fail(std::string(kExpiredText));
    if (error != nullptr && *error == "access_denied") co_return fail(std::string(kDeniedText));
    co_return fail(name + " refused the sign-in: " + refusal_detail(*parsed, ""));
  }
}

}  // namespace

std::chrono::seconds device_code_interval(const json::Value& answer) {
  const json::Value* interval = answer.find("interval");
  // Clamped to 1 through 3600: a 0 would poll without pause, and a huge number could overflow the
  // signed seconds. An interval at or above the lifetime means the first wake already finds the
  // deadline passed.
  std::optional<std::uint64_t> seconds = interval && interval->is_integer() ? interval->as_u64() : std::nullopt;
  if (!seconds) return std::chrono::seconds(5);
  return std::chrono::seconds(std::max<std::uint64_t>(std::min<std::uint64_t>(*seconds, 3600), 1));
}

std::chrono::seconds device_code_lifetime(const json::Value& answer) {
  const json::Value* lifetime = answer.find("expires_in");
  std::optional<std::uint64_t> seconds = lifetime && lifetime->is_integer() ? lifetime->as_u64() : std::nullopt;
  const auto longest = static_cast<std::uint64_t>(kLongestDeviceCodeWait.count());
  // Compared while still unsigned, so a huge value never reaches the signed seconds: 600 stays
  // 600, 1800 becomes 900. A 0 is kept, and polling then reports expiry after its first wait.
  if (!seconds || *seconds >= longest) return kLongestDeviceCodeWait;
  return std::chrono::seconds(*seconds);
}

// `app` and `sign_in` are taken by value so that the coroutine owns them across its suspensions.
// The polling task borrows from this frame, which works because it is awaited here.
Task<Result<json::Value>> run_device_code_sign_in(std::shared_ptr<app::App> app, mcp::SignInOperations& operations,
                                                  DeviceCodeSignIn sign_in) {
  const std::string& name = sign_in.display_name;
  // The device code and the tokens would cross the network in the clear.
  if (!agent::check_token_address(sign_in.endpoints.device_authorization_endpoint) ||
      !agent::check_token_address(sign_in.endpoints.token_endpoint))
    co_return fail(mcp::plain_http_text(name));
  const mcp::HostHttp http{app->http_client, mcp::kSignInRequestLimit};
  const std::string scope = mcp::join_scopes(sign_in.scopes);
  http::HttpRequest request = mcp::form_post(sign_in.endpoints.device_authorization_endpoint,
                                        agent::form_urlencode({{"client_id", sign_in.client_id}, {"scope", scope}}));
  auto answer = co_await mcp::send_sign_in_request(http, std::move(request));
  if (!answer) co_return fail(name + " did not answer the code request: " + answer.error().message());
  auto parsed = json::parse(*answer->body);
  if (!parsed) co_return fail(name + " sent an unreadable code response: " + parsed.error().message());
  const std::string* device_code = mcp::string_member(*parsed, "device_code");
  if (device_code == nullptr) co_return fail(name + " refused the sign-in: " + refusal_detail(*parsed, "no device code"));
  const std::string* user = mcp::string_member(*parsed, "user_code");
  const std::string* complete = mcp::string_member(*parsed, "verification_uri_complete");
  const std::string* verification = mcp::string_member(*parsed, "verification_uri");
  const std::string user_code = user ? *user : std::string();
  // The complete address carries the user code and suits a link to follow; `page` is the plain
  // address shown for typing the code by hand. If the server sends just one of them, both texts
  // use it.
  const std::string link = complete ? *complete : verification ? *verification : std::string();
  const std::string page = verification ? *verification : link;

  // The lambda captures locals by reference; they stay valid because this coroutine is suspended
  // until the lambda is done.
  co_await run_blocking([&] {
    if (sign_in.card) {
      mcp::SignInCardUpdate update{"allowed", "Enter the code " + user_code + " at " + page + ".", link, user_code};
      operations.update_sign_in_card(*app, *sign_in.card, update);
    }
    // There is one prompt per plugin, so a later sign-in replaces the entry of an earlier one that
    // is still polling.
    installed::with_plugin_lock(*app, [&](installed::PluginState& state) {
      state.device_code_prompts[sign_in.plugin] = installed::DeviceCodePrompt{sign_in.server, user_code, link};
    });
    installed::set_plugin_status_override(*app, sign_in.plugin,
                                          installed::StatusOverride{"connecting", "Enter the code at " + page_site(page)});
  });
  const Clock::TimePoint deadline = app->clock.now() + device_code_lifetime(*parsed);
  const std::string code = *device_code;
  auto outcome = co_await poll_for_tokens(*app, sign_in, http, code, device_code_interval(*parsed), deadline);
  // A newer sign-in of the plugin has its own prompt: that one stays.
  installed::with_plugin_lock(*app, [&](installed::PluginState& state) {
    // If this sign-in showed AAAA and a later one has since stored BBBB, the codes differ and the
    // entry is kept. The entry may also be gone already, hence the check against end().
    auto found = state.device_code_prompts.find(sign_in.plugin);
    if (found != state.device_code_prompts.end() && found->second.user_code == user_code)
      state.device_code_prompts.erase(found);
  });
  co_return outcome;
}

}  // namespace zelto::mcp_tools
