/*
 * Connects a server reached over HTTP, choosing from its settings and saved sign-in which access
 * token goes with the requests. connect_http_server builds the headers, reads the saved state
 * under the plugin lock and picks one path: a token from a variable, no sign-in at all, a
 * device-code sign-in, a restored OAuth session, the bare saved token, or a try without any token.
 * Each path that gets as far as connecting does so through retry_mcp_handshake. Renewed tokens are
 * written back to the saved sign-in, by the device-code path itself and for OAuth sessions through
 * save_session_tokens.
 */
#include "runner/src/plugins/mcp/http_connect.hpp"

#include <utility>

#include "agent/src/providers/signin/form_body.hpp"
#include "agent/src/providers/signin/token_address.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/write.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/src/plugins/installed/token_fields.hpp"
#include "runner/src/plugins/mcp/connect_error_text.hpp"
#include "runner/src/plugins/mcp/connection_judgement.hpp"
#include "runner/src/plugins/mcp/oauth_values.hpp"
#include "runner/src/plugins/mcp/refresh_response.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::mcp {
namespace {

// What the plugin lock gave: the saved sign-in and whether the plugin came
// from mcp.json (whose headers go as the user wrote them).
struct LockedView {
  std::optional<json::Value> saved;
  bool from_mcp_json = false;
};

// Returns its own copy of what it read, so the lock is free again before any network wait. A
// plugin that is not found leaves from_mcp_json false, which keeps the stricter header check.
LockedView read_locked_view(app::App& app, const ConnectTarget& target) {
  return installed::with_plugin_lock(app, [&](installed::PluginState& state) {
    LockedView view;
    view.saved = installed::saved_server_secret(state, target.plugin, installed::sign_in_kind, target.server);
    if (const plugins::Installed* installed = installed::find_installed_plugin(state.installed, target.plugin))
      view.from_mcp_json = installed->source == installed::mcp_json_source;
    return view;
  });
}

std::optional<std::string> variable_value(const installed::VariableValues& variables, const std::string& name) {
  auto found = variables.find(name);
  // An empty value counts as unset, so the user is told to set the variable, or a saved sign-in is
  // tried, instead of an empty bearer token being sent.
  if (found == variables.end() || found->second.empty()) return std::nullopt;
  return found->second;
}


HostHttp host_http(const app::App& app) { return HostHttp{app.http_client, kSignInRequestLimit}; }

// The connection inputs every path shares.
struct Attempt {
  std::shared_ptr<app::App> app;
  // Only a reference, so the caller of connect_http_server must keep the target alive until the
  // task has finished.
  const ConnectTarget& target;
  std::string endpoint;
  std::vector<http::HeaderLine> headers;
  HandlerFactory make_handler;
};

// The last step of the paths that need no more than an error text on failure. `expiry` and
// `session` do not affect the handshake; they are handed on in the result for whoever keeps the
// connection.
Task<Result<HttpConnected>> connect_with(Attempt& attempt, std::shared_ptr<AccessTokens> tokens,
                                         std::optional<double> expiry, std::shared_ptr<OAuthSession> session) {
  HttpTransportSettings settings{attempt.endpoint, attempt.headers, std::move(tokens), std::nullopt,
                                 std::chrono::seconds(1)};
  auto client = co_await retry_mcp_handshake(attempt.app->clock, attempt.app->http_client, std::move(settings),
                                             attempt.make_handler);
  if (!client) co_return fail(describe_connect_error(client.error().text(), attempt.endpoint));
  co_return HttpConnected{std::move(*client), expiry, std::move(session)};
}

// The fallback when a sign-in cannot be renewed. `why` goes only to the debug log. The token is
// fixed and the result carries neither expiry nor session, so nothing set up here renews it.
Task<Result<HttpConnected>> connect_with_saved_token(Attempt& attempt, const json::Value& saved, std::string why) {
  log::debug(kMcpLogTarget, "using the saved access token as a bearer", {{"why", why}, {"plugin", attempt.target.plugin}});
  const json::Value* tokens = saved.find("tokens");
  const std::string* access = tokens ? string_member(*tokens, "access_token") : nullptr;
  if (access == nullptr) co_return fail("The saved sign-in has no access token");
  std::shared_ptr<AccessTokens> bearer = fixed_access_token(*access);
  co_return co_await connect_with(attempt, std::move(bearer), std::nullopt, nullptr);
}

// A device-code sign-in: renewed here at its token endpoint once 300
// seconds or less are left, saved, then used as a bearer token.
Task<Result<HttpConnected>> connect_device_code(Attempt& attempt, const plugins::OauthSignIn& oauth,
                                                json::Value saved) {
  const std::string& name = attempt.target.display_name;
  app::App& app = *attempt.app;
  if (!oauth.token_endpoint) co_return fail(name + "'s saved sign-in cannot be refreshed. Sign in again.");
  const json::Value* tokens = saved.find("tokens");
  const std::string* access = tokens ? string_member(*tokens, "access_token") : nullptr;
  if (access == nullptr) co_return fail("The saved sign-in has no access token");
  std::optional<double> expiry = compute_saved_token_expiry(saved);
  // An unknown expiry counts as still good. With the clock at 1000 and a margin of 300, an expiry
  // of 1301 uses the saved token and one of 1300 renews it.
  if (!expiry || *expiry > app.clock.wall_seconds() + kRefreshMarginSeconds) {
    std::shared_ptr<AccessTokens> bearer = fixed_access_token(*access);
    co_return co_await connect_with(attempt, std::move(bearer), expiry, nullptr);
  }

  const std::string* client_id = string_member(saved, "client_id");
  if (client_id == nullptr) co_return fail("The saved sign-in has no client id");
  const std::string* refresh = string_member(*tokens, "refresh_token");
  if (refresh == nullptr || refresh->empty()) co_return fail("The " + name + " sign-in expired. Sign in again.");
  // The refresh token is about to be posted to this address, which differs from the server's
  // endpoint that connect_http_server checked, so it needs a check of its own.
  if (!agent::check_token_address(*oauth.token_endpoint)) co_return fail(plain_http_text(name));
  http::HttpRequest request = form_post(*oauth.token_endpoint,
                                        agent::form_urlencode({{"client_id", *client_id},
                                                               {"grant_type", "refresh_token"},
                                                               {"refresh_token", *refresh}}));
  const HostHttp http = host_http(app);
  // Rejected bodies are read too, by the default argument. That is why the body can be
  // dereferenced below without a test, and how the endpoint's own error words reach the user.
  auto answer = co_await send_sign_in_request(http, std::move(request));
  if (!answer) {
    const std::string& text = answer.error().message();
    // The over-limit failure is recognized by how its text in read_sign_in_body begins; rewording
    // it there would send it to the other message.
    if (text.starts_with("The answer is over"))
      co_return fail(name + " sent an unreadable token refresh response: " + text);
    co_return fail(name + " could not refresh its sign-in: " + text);
  }
  std::optional<json::Value> parsed = parse_refresh_response(*answer->body);
  if (!parsed) co_return fail(name + " sent an unreadable token refresh response.");
  const std::uint16_t status = answer->head.status;
  const std::string* renewed = string_member(*parsed, "access_token");
  // A 2xx answer without an access token counts as a refusal as well.
  if (status < 200 || status > 299 || renewed == nullptr) {
    const std::string* error = string_member(*parsed, "error");
    const std::string* description = string_member(*parsed, "error_description");
    if (error != nullptr && *error == "bad_refresh_token") co_return fail("The " + name + " sign-in expired. Sign in again.");
    // The token endpoint's own words: outside text, shown to the user.
    const std::string reason = description ? text::scrub_outside_text(*description)
                               : error     ? text::scrub_outside_text(*error)
                                           : std::string("the refresh was refused");
    co_return fail(name + " could not refresh its sign-in: " + reason);
  }
  if (!saved.is_object()) co_return fail("The saved sign-in is unreadable");
  if (!tokens->is_object()) co_return fail("The saved sign-in tokens are unreadable");
  // `tokens` points into `saved`, so a copy is edited and put back. Fields the answer does not
  // mention survive in the copy.
  json::Value updated = *tokens;
  updated.as_object().set("access_token", json::Value(*renewed));
  // These keep their old value when the answer leaves them out or sends null. An endpoint that
  // does not issue a new refresh token therefore leaves the old one in use.
  for (std::string_view kept : {"token_type", "refresh_token", "scope"}) {
    const json::Value* value = parsed->find(kept);
    if (value != nullptr && !value->is_null()) updated.as_object().set(std::string(kept), *value);
  }
  // Lifetimes describe the token they came with, so they are erased when the answer gives none.
  // Keeping an old expires_in would have it added to the new signed_in_at, giving the new token an
  // expiry nobody stated.
  for (std::string_view replaced : {"expires_in", "refresh_token_expires_in"}) {
    const json::Value* value = parsed->find(replaced);
    if (value != nullptr && !value->is_null()) {
      updated.as_object().set(std::string(replaced), *value);
    } else {
      updated.as_object().erase(replaced);
    }
  }
  saved.as_object().set("tokens", std::move(updated));
  // Has to change together with the tokens, since the expiry is counted from it: signed in at
  // 10000 with expires_in 3600, the renewed expiry below is 13600.
  saved.as_object().set("signed_in_at", json::Value(app.clock.wall_seconds()));
  // Saved before the handshake, so a failed connect keeps the new tokens.
  if (auto stored = installed::save_server_sign_in(app, attempt.target.plugin, attempt.target.server, saved); !stored)
    co_return fail(stored.error().message());
  std::shared_ptr<AccessTokens> bearer = fixed_access_token(*renewed);
  const std::optional<double> renewed_expiry = compute_saved_token_expiry(saved);
  co_return co_await connect_with(attempt, std::move(bearer), renewed_expiry, nullptr);
}

// Any other sign-in with a refresh token: restored into an OAuth session
// that renews and saves its tokens; the saved access token as a bearer
// when that cannot be done.
Task<Result<HttpConnected>> connect_restored(Attempt& attempt, const plugins::OauthSignIn& oauth,
                                             const json::Value& saved) {
  app::App& app = *attempt.app;
  const std::string* client_id = string_member(saved, "client_id");
  // The session cannot be built without a client id, but the saved access token may still work, so
  // this falls back instead of failing. The metadata and token checks below do the same.
  if (client_id == nullptr) {
    std::string why = "The saved sign-in has no client id";
    co_return co_await connect_with_saved_token(attempt, saved, std::move(why));
  }
  // Stays none when the settings name no metadata address; the session is then created without
  // metadata.
  std::optional<AuthServerMetadata> metadata;
  if (oauth.auth_server_metadata_url) {
    std::string url = *oauth.auth_server_metadata_url;
    std::string display_name = attempt.target.display_name;
    const HostHttp http = host_http(app);
    auto loaded = co_await fetch_auth_server_metadata(std::move(url), std::move(display_name), http);
    if (!loaded) {
      std::string why = loaded.error().message();
      co_return co_await connect_with_saved_token(attempt, saved, std::move(why));
    }
    metadata = std::move(*loaded);
  }
  const json::Value* tokens = saved.find("tokens");
  // Missing tokens become a null value, which fails the object test below and leads to the same
  // fallback as tokens without an access token.
  json::Value cleaned = tokens ? installed::drop_empty_token_fields(*tokens) : json::Value();
  if (!cleaned.is_object() || string_member(cleaned, "access_token") == nullptr)
  {
    std::string why = "The saved sign-in is unreadable: its tokens hold no access token";
    co_return co_await connect_with_saved_token(attempt, saved, std::move(why));
  }
  // The callback holds the App weakly, so a session does not keep it alive; renewals after the App
  // is gone are not saved. The plugin and server names are copied because the callback can run
  // after `target` has ended.
  std::weak_ptr<app::App> weak = attempt.app;
  OAuthSession::Renewed renewed = [weak, plugin = attempt.target.plugin, server = attempt.target.server](
                                      const std::string& id, const json::Value& answer) {
    if (auto strong = weak.lock()) save_session_tokens(*strong, plugin, server, id, answer);
  };
  auto session = std::make_shared<OAuthSession>(host_http(app), attempt.endpoint, std::move(metadata), *client_id,
                                                std::move(cleaned), std::move(renewed));
  // One object is both the transport's token source and the session in the result. This second
  // pointer must be made before `session` is moved away in the call below.
  std::shared_ptr<AccessTokens> source = session;
  co_return co_await connect_with(attempt, std::move(source), std::nullopt, std::move(session));
}

}  // namespace

std::string plain_http_text(std::string_view name) {
  return std::string(name) + " uses plain http, and Zelto sends sign-ins and tokens only over https.";
}

Result<std::vector<http::HeaderLine>> build_server_headers(const std::map<std::string, std::string>& headers,
                                                           const installed::VariableValues& variables) {
  std::vector<http::HeaderLine> lines;
  for (const auto& [name, written] : headers) {
    std::optional<std::string> value = installed::expand_if_set(written, variables);
    // A header whose value cannot be expanded is left out altogether, before its name is checked.
    if (!value) continue;
    if (!http::is_header_name(name)) return fail("Bad header " + name + ": invalid HTTP header name");
    // The character is unsigned so that bytes above 127 do not turn negative and fail the test for
    // control characters. Tab passes; carriage return (13) and line feed (10) are refused, as they
    // would end the header line early.
    for (unsigned char c : *value) {
      if ((c < 32 && c != '\t') || c == 127) return fail("Bad header value: failed to parse header value");
    }
    lines.push_back({name, std::move(*value)});
  }
  return lines;
}

Task<McpResult<std::shared_ptr<McpClient>>> retry_mcp_handshake(Clock& clock, std::shared_ptr<http::HttpClient> client,
                                                                HttpTransportSettings settings,
                                                                HandlerFactory make_handler) {
  // Makes one handshake more than kHandshakePauses has entries, at most. The client and settings
  // are passed without being moved, so they serve again on the next round.
  for (std::size_t attempt = 0;; ++attempt) {
    auto transport = co_await http_transport(client, settings);
    // Each attempt uses up its handler, so a fresh one is made every time round; this is why a
    // factory is passed in and not a handler.
    NotificationHandler handler = make_handler();
    ClientInfo info = zelto_client_info();
    auto connected = co_await McpClient::connect(std::move(transport), std::move(info), std::move(handler));
    if (connected) co_return connected;
    McpError error = std::move(connected).error();
    // The size test also keeps the index into kHandshakePauses below in range. The last error is
    // returned as it came, so callers can still judge its causes.
    if (attempt >= kHandshakePauses.size() || !is_retryable_connect_error(error)) co_return error;
    log::info(kMcpLogTarget, "trying a server's handshake again", {{"error", error.text()}});
    co_await clock.sleep_until(clock.now() + kHandshakePauses[attempt]);
  }
}

Task<Result<HttpConnected>> connect_http_server(std::shared_ptr<app::App> app, const ConnectTarget& target,
                                                const plugins::HttpServer& spec, HandlerFactory make_handler) {
  const std::string& name = target.display_name;
  // The address is expanded once here, and the checks and requests to the server below use the
  // expanded form.
  Attempt attempt{app, target, installed::expand_variables(spec.url, target.variables), {}, std::move(make_handler)};
  auto headers = build_server_headers(spec.headers, target.variables);
  if (!headers) co_return std::move(headers).error();
  attempt.headers = std::move(*headers);

  LockedView view = read_locked_view(*app, target);
  const bool safe_address = agent::check_token_address(attempt.endpoint).ok();
  // Without a token-worthy address, a header is refused only if it holds a variable and that
  // variable expands. A fixed header passes, and so does one whose variable is unset, since
  // build_server_headers leaves it out.
  if (!safe_address && !view.from_mcp_json) {
    // A header filled from the plugin's variables may well be a key.
    for (const auto& [header, written] : spec.headers) {
      if (written.find("${") != std::string::npos && installed::expand_if_set(written, target.variables))
        co_return fail(plain_http_text(name));
    }
  }

  std::optional<std::string> token;
  const auto* bearer = spec.auth ? std::get_if<plugins::BearerSignIn>(&*spec.auth) : nullptr;
  const auto* oauth = spec.auth ? std::get_if<plugins::OauthSignIn>(&*spec.auth) : nullptr;
  if (bearer != nullptr) token = variable_value(target.variables, bearer->variable);
  // A token from a variable wins over a saved sign-in, which is not looked at when the variable is
  // set.
  if (oauth != nullptr && oauth->token_variable) token = variable_value(target.variables, *oauth->token_variable);

  if (token) {
    if (!safe_address) co_return fail(plain_http_text(name));
    std::shared_ptr<AccessTokens> bearer_token = fixed_access_token(std::move(*token));
    co_return co_await connect_with(attempt, std::move(bearer_token), std::nullopt, nullptr);
  }
  // Without sign-in settings a saved sign-in is ignored and no token is sent, so the address needs
  // no token check.
  if (!spec.auth) {
    std::shared_ptr<AccessTokens> none;
    co_return co_await connect_with(attempt, std::move(none), std::nullopt, nullptr);
  }
  // From here on `oauth` is dereferenced without a test, which relies on the sign-in settings
  // being one of the two kinds looked up above. Another kind would need its own branch before this
  // point.
  if (bearer != nullptr) co_return fail("Set " + bearer->variable + " first.");
  if (view.saved) {
    if (!safe_address) co_return fail(plain_http_text(name));
    const json::Value* device_flow = view.saved->find("device_flow");
    // Only a JSON true selects the device-code path; a missing member or another type goes on to
    // the refresh-token test.
    if (device_flow != nullptr && device_flow->is_bool() && device_flow->as_bool()) {
      json::Value saved = std::move(*view.saved);
      co_return co_await connect_device_code(attempt, *oauth, std::move(saved));
    }
    const json::Value* tokens = view.saved->find("tokens");
    const std::string* refresh = tokens ? string_member(*tokens, "refresh_token") : nullptr;
    // With a refresh token the sign-in becomes a session that can renew itself; a missing or empty
    // one leaves just the saved access token.
    if (refresh != nullptr && !refresh->empty()) co_return co_await connect_restored(attempt, *oauth, *view.saved);
    std::string why = "no refresh token";
    co_return co_await connect_with_saved_token(attempt, *view.saved, std::move(why));
  }
  if (!oauth->optional) co_return fail("Sign in to " + name + " first.");

  // The sign-in is optional and none is saved, so the server is tried without a token. This calls
  // retry_mcp_handshake directly, because connect_with reduces the error to text and the challenge
  // has to be read from its causes.
  HttpTransportSettings settings{attempt.endpoint, attempt.headers, nullptr, std::nullopt, std::chrono::seconds(1)};
  auto client = co_await retry_mcp_handshake(app->clock, app->http_client, std::move(settings), attempt.make_handler);
  secrets::DataProtector protector = secrets::user_data_protector(app->environment);
  if (!client) {
    // An empty challenge is still a value, so a bare 401 is also recorded and reported as needing
    // a sign-in.
    std::optional<std::string> challenge = is_auth_required_error(client.error());
    if (!challenge) co_return fail(describe_connect_error(client.error().text(), attempt.endpoint));
    installed::with_plugin_lock(*app, [&](installed::PluginState& state) {
      installed::save_sign_in_challenge(state, app->home, protector, target.plugin, target.server, *challenge);
    });
    co_return fail(name + " needs a sign-in.");
  }
  // The server just accepted a connection without a token, so a challenge saved by an earlier
  // failure no longer applies.
  installed::with_plugin_lock(*app, [&](installed::PluginState& state) {
    installed::forget_signin_challenge(state, app->home, protector, target.plugin, target.server);
  });
  co_return HttpConnected{std::move(*client), std::nullopt, nullptr};
}

void save_session_tokens(app::App& app, std::string_view plugin, std::string_view server, const std::string& client_id,
                         const json::Value& tokens) {
  json::Value cleaned = installed::drop_empty_token_fields(tokens);
  // Tokens equal to the saved ones are not written again, which also leaves their signed_in_at
  // alone; a new time would push the computed expiry later for the same token. Both sides are
  // compared after empty fields are dropped from the new tokens.
  const bool unchanged = installed::with_plugin_lock(app, [&](installed::PluginState& state) {
    std::optional<json::Value> saved = installed::saved_server_secret(state, plugin, installed::sign_in_kind, server);
    const json::Value* saved_tokens = saved ? saved->find("tokens") : nullptr;
    return saved_tokens != nullptr && *saved_tokens == cleaned;
  });
  if (unchanged) return;
  // The new record has just these three members. Without device_flow, the next connect takes the
  // refresh-token or bearer path and not the device-code one.
  json::Value sign_in(json::Object{{"client_id", json::Value(client_id)},
                                   {"tokens", std::move(cleaned)},
                                   {"signed_in_at", json::Value(app.clock.wall_seconds())}});
  // This runs as the session's callback and has no one to return an error to, so a failed save is
  // only logged.
  if (auto stored = installed::save_server_sign_in(app, plugin, server, std::move(sign_in)); !stored)
    log::warn(kMcpLogTarget, "saving a server's renewed sign-in", {{"error", stored.error().message()}});
}

}  // namespace zelto::mcp
