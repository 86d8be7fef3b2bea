/*
 * Runs an OAuth sign-in in two halves joined by the pending OAuthAuthorization. The first half
 * checks the server's address, probes it for a challenge, starts the authorization and returns it
 * with the URL to open; the timed variant races that same work against a timer. The second half
 * takes the pending object back together with the browser's callback URL, exchanges the code and
 * builds the document to save. The caller has to keep the object between the halves, because the
 * exchange runs on it.
 */
#include "runner/src/plugins/mcp/browser_sign_in.hpp"

#include <utility>

#include "agent/src/providers/signin/token_address.hpp"
#include "base/src/base/async/race.hpp"
#include "runner/src/plugins/installed/token_fields.hpp"
#include "runner/src/plugins/mcp/connect_server.hpp"
#include "runner/src/plugins/mcp/http_connect.hpp"
#include "runner/src/plugins/mcp/mcp_client.hpp"
#include "runner/src/state/sign_ins/callback_checks.hpp"

namespace zelto::mcp {
namespace {

// The JSON is put together from plain strings without escaping, so the client's name and version
// must not contain quotes, backslashes or control characters.
std::string probe_body() {
  const ClientInfo info = zelto_client_info();
  return R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":")" +
         std::string(kProtocolVersion) + R"(","capabilities":{},"clientInfo":{"name":")" + info.name +
         R"(","version":")" + info.version + R"("}}})";
}

bool visible_ascii(std::string_view value) {
  for (unsigned char c : value)
    if ((c < 32 && c != '\t') || c > 126) return false;
  return true;
}

}  // namespace

// Collects each way the plugin's settings allow, the access token first, and joins them with ", or
// ". When the settings name neither variable, the text only states the problem.
std::string explain_missing_client_registration(const OAuthSettings& settings, std::string_view display_name) {
  const std::string name(display_name);
  std::vector<std::string> ways;
  if (settings.token_variable)
    ways.push_back("paste a personal access token as " + *settings.token_variable + " in the plugin's setup");
  if (settings.client_id_variable) {
    // With the variables CID and SEC the text reads "its client id and secret as CID and SEC";
    // without a secret variable both additions are empty and it reads "its client id as CID".
    const std::string after_id = settings.client_secret_variable ? " and secret" : "";
    const std::string secret = settings.client_secret_variable ? " and " + *settings.client_secret_variable : "";
    ways.push_back("create an OAuth app at " + name + " with the callback http://127.0.0.1 and paste its client id" +
                   after_id + " as " + *settings.client_id_variable + secret + " in the plugin's setup");
  }
  if (ways.empty()) return name + " does not register apps on the fly and the plugin names no client id.";
  std::string joined;
  for (const std::string& way : ways) {
    if (!joined.empty()) joined += ", or ";
    joined += way;
  }
  return name + " does not register apps on the fly. To sign in, " + joined + ".";
}

Task<std::optional<std::string>> probe_auth_challenge(const HostHttp& http, std::string server_url) {
  http::HttpRequest request;
  request.method = "POST";
  request.url = std::move(server_url);
  request.add_header("accept", "application/json, text/event-stream");
  request.add_header("content-type", "application/json");
  request.body = probe_body();
  auto answer = co_await send_sign_in_request(http, std::move(request), false);
  // A request that failed and any status but 401 both count as no challenge, so the sign-in goes
  // on without one.
  if (!answer || answer->head.status != 401) co_return std::nullopt;
  std::optional<std::string_view> value = answer->head.header("www-authenticate");
  if (!value || !visible_ascii(*value)) co_return std::nullopt;
  co_return std::string(*value);
}

Task<Result<BeganAuthorization>> begin_oauth_authorization(std::string redirect_uri, HostHttp http,
                                                           std::string server_url, std::string display_name,
                                                           OAuthSettings settings, std::vector<std::string> scopes) {
  auto created = OAuthAuthorization::create(server_url, http);
  if (!created) co_return fail(display_name + ": " + created.error().message());
  // The sign-in's code and tokens would go to this server.
  if (!agent::check_token_address(server_url)) co_return fail(plain_http_text(display_name));
  OAuthAuthorization authorization = std::move(*created);

  RegistrationSettings registration;
  registration.redirect_uri = std::move(redirect_uri);
  registration.scopes = std::move(scopes);
  if (settings.client_name) registration.client_name = *settings.client_name;
  std::string probed_url = server_url;
  // May be empty: a server that gives no usable challenge does not stop the sign-in here.
  registration.challenge = co_await probe_auth_challenge(http, std::move(probed_url));
  registration.client_id = settings.client_id;
  registration.client_secret = settings.client_secret;

  // Metadata from a configured address has to be set before start(). A failed fetch ends the
  // sign-in; there is no falling back to discovery.
  if (settings.auth_server_metadata_url) {
    std::string url = *settings.auth_server_metadata_url;
    std::string name = display_name;
    auto metadata = co_await fetch_auth_server_metadata(std::move(url), std::move(name), http);
    if (!metadata) co_return std::move(metadata).error();
    // Metadata may only be set on an authorization that has not started yet.
    if (authorization.stage() != OAuthAuthorization::Stage::fresh)
      co_return fail(display_name + "'s sign-in has already begun.");
    authorization.set_metadata(std::move(*metadata));
  }
  auto started = co_await authorization.start(std::move(registration));
  if (!started) {
    // Only a refused registration gets the hint about plugin variables, since filling them in
    // would not help with other failures. Those carry the error's own message.
    if (started.error().code() == kRegistrationFailure)
      co_return fail(explain_missing_client_registration(settings, display_name));
    co_return fail(display_name + " does not offer a sign-in: " + started.error().message());
  }
  auto url = authorization.authorization_url();
  if (!url) co_return std::move(url).error();
  // The URL is taken out before the authorization is moved into the result.
  std::string authorization_url = std::move(*url);
  co_return BeganAuthorization{std::move(authorization), std::move(authorization_url)};
}

Task<Result<BeganAuthorization>> begin_sign_in_with_timeout(Clock& clock, std::string redirect_uri, HostHttp http,
                                                            std::string server_url, std::string display_name,
                                                            OAuthSettings settings, std::vector<std::string> scopes) {
  // Copied first, because display_name is moved into the task and the timeout text still needs it.
  const std::string name = display_name;
  Task<Result<BeganAuthorization>> begin =
      begin_oauth_authorization(std::move(redirect_uri), std::move(http), std::move(server_url),
                                std::move(display_name), std::move(settings), std::move(scopes));
  Task<void> timer = clock.sleep_until(clock.now() + kBeginSignInLimit);
  auto outcome = co_await race(std::move(begin), std::move(timer));
  // Index 0 is the sign-in task, so any other index means that the timer won. A sign-in that fails
  // in time also has index 0, and its own error is passed on below.
  if (outcome.index() != 0) co_return fail(name + " did not answer the sign-in in time.");
  co_return std::move(std::get<0>(outcome));
}

Task<Result<json::Value>> complete_authorization_code(OAuthAuthorization pending, std::string callback_url,
                                                      std::string display_name, double now) {
  // An error callback brings no code, so there is nothing to exchange.
  if (sign_ins::callback_has_error(callback_url)) co_return fail("The sign-in was denied.");
  auto exchanged = co_await pending.exchange(std::move(callback_url));
  if (!exchanged) co_return fail(display_name + " rejected the sign-in: " + exchanged.error().message());
  // An exchange can succeed and still leave no token answer; without this check a document without
  // tokens would be saved as a sign-in.
  if (pending.token_answer().is_null()) co_return fail("The sign-in produced no tokens");
  json::Value tokens = installed::drop_empty_token_fields(pending.token_answer());
  // The client id is saved beside the tokens because they were issued to that client, and it may
  // come from a registration made during this sign-in, not from the settings.
  co_return json::Value(json::Object{{"client_id", json::Value(pending.client_id())},
                                     {"tokens", std::move(tokens)},
                                     {"signed_in_at", json::Value(now)}});
}

}  // namespace zelto::mcp
