/*
 * Starts the OAuth sign-in of one plugin server and returns the text, and where there is one the
 * URL, to show the user. The server's settings are copied under the plugin lock and their
 * variables resolved after it is released. If a requester can receive the callback and no device
 * code is used, the sign-in begins here and its pending half is registered; otherwise a job goes
 * to the operations object and its outcome arrives through a one-shot channel. The plugin's
 * status, and the card if given, are set before either path begins.
 */
#include "runner/src/plugins/mcp_tools/server_sign_in_start.hpp"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/text/invalid_utf8.hpp"
#include "runner/src/plugins/installed/plugin_changes.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/mcp/host_http.hpp"
#include "runner/src/plugins/mcp_tools/pending_sign_ins.hpp"
#include "runner/src/state/identity/runner_name.hpp"

namespace zelto::mcp_tools {
namespace {

// Lets callers treat a value of nothing but ASCII white space as not set.
bool has_visible_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v'; });
}

// An mcp.json server is the user's own: its settings may name anything of
// the process environment, under the plugin's own variables.
installed::VariableValues environment_variables() {
  installed::VariableValues values;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view pair(*entry);
    const std::size_t equals = pair.find('=');
    // Entries without "=" or with an empty name are skipped. The split is at the first "=", so
    // "A=b=c" gives the name "A" and the value "b=c".
    if (equals == std::string_view::npos || equals == 0) continue;
    // Invalid UTF-8 is replaced in both name and value, since the environment may hold arbitrary
    // bytes. If a name occurs twice, the later entry wins.
    values.insert_or_assign(text::replace_invalid_utf8(pair.substr(0, equals)),
                            text::replace_invalid_utf8(pair.substr(equals + 1)));
  }
  return values;
}

// Holds copies rather than pointers into the plugin state, so it stays usable after the lock is
// released.
struct LockedServer {
  std::string display_name;
  bool from_mcp_json = false;
  plugins::ServerSpec spec;
  installed::VariableValues variables;
};

mcp::OAuthSettings oauth_settings(const plugins::OauthSignIn& oauth, const installed::VariableValues& variables) {
  mcp::OAuthSettings settings;
  // The client id and secret are resolved to values here, while the names of their variables
  // travel along unchanged. Either value stays empty if neither its literal nor its variable
  // yields visible text.
  settings.client_id = resolve_credential_value(variables, oauth.client_id, oauth.client_id_variable);
  settings.client_secret = resolve_credential_value(variables, oauth.client_secret, oauth.client_secret_variable);
  settings.token_variable = oauth.token_variable;
  settings.client_id_variable = oauth.client_id_variable;
  settings.client_secret_variable = oauth.client_secret_variable;
  settings.client_name = oauth.client_name;
  settings.callback_url = oauth.callback_url;
  settings.auth_server_metadata_url = oauth.auth_server_metadata_url;
  settings.callback_port = oauth.callback_port;
  return settings;
}

}  // namespace

std::optional<std::string> resolve_credential_value(const installed::VariableValues& variables,
                                                    const std::optional<std::string>& literal,
                                                    const std::optional<std::string>& variable) {
  if (literal) {
    std::string expanded = installed::expand_variables(*literal, variables);
    // A literal that expands to blank text does not end the search; the named variable is tried
    // next. The value is returned untrimmed, with any white space around it.
    if (has_visible_character(expanded)) return expanded;
  }
  if (variable) {
    auto found = variables.find(*variable);
    if (found != variables.end() && has_visible_character(found->second)) return found->second;
  }
  return std::nullopt;
}

std::vector<std::string> sign_in_scopes(const std::vector<std::string>& configured, const std::optional<json::Value>& saved) {
  // Configured scopes come first and keep their order; saved ones are only appended. If nothing is
  // saved, or its "scope" is not a string, the configured list is the result.
  std::vector<std::string> scopes = configured;
  const json::Value* scope = saved ? saved->find("scope") : nullptr;
  if (scope == nullptr || !scope->is_string()) return scopes;
  const std::string& text = scope->as_string();
  for (std::size_t at = 0; at < text.size();) {
    while (at < text.size() && (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r')) ++at;
    std::size_t end = at;
    while (end < text.size() && text[end] != ' ' && text[end] != '\t' && text[end] != '\n' && text[end] != '\r') ++end;
    // White space at the end of the text leaves end equal to at, and this test keeps the empty
    // word out.
    if (end > at) {
      std::string word = text.substr(at, end - at);
      // With "read" configured and "read write write" saved, the result is "read", "write".
      if (std::find(scopes.begin(), scopes.end(), word) == scopes.end()) scopes.push_back(std::move(word));
    }
    at = end;
  }
  return scopes;
}

Task<Result<mcp::SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id,
                                               std::string server, std::optional<mcp::SignInCard> card,
                                               std::optional<mcp::SignInCallback> requester) {
  const auto executor = co_await boost::asio::this_coro::executor;
  // The operations object lives in this coroutine's frame and is passed on by reference, so the
  // inner call must be awaited here; returning its task would leave the reference dangling.
  CardSignInOperations operations(app, executor);
  co_return co_await start_server_sign_in(std::move(app), operations, std::move(plugin_id), std::move(server),
                                          std::move(card), std::move(requester));
}

Task<Result<mcp::SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, mcp::SignInOperations& operations,
                                               std::string plugin_id, std::string server,
                                               std::optional<mcp::SignInCard> card, std::optional<mcp::SignInCallback> requester) {
  // The pointer and iterator found in the plugin state are used only inside this callback, which
  // copies out all that the rest of the function needs. No lock is held across a co_await.
  auto locked = installed::with_plugin_lock(*app, [&](installed::PluginState& state) -> Result<LockedServer> {
    const plugins::Installed* installed = installed::find_installed_plugin(state.installed, plugin_id);
    if (installed == nullptr) return fail(std::string(installed::unknown_plugin_text));
    auto found = installed->manifest.servers.find(server);
    if (found == installed->manifest.servers.end())
      return fail(installed->manifest.name + " has no server " + server);
    return LockedServer{installed->manifest.name, installed->source == installed::mcp_json_source, found->second,
                        installed::variables_for_plugin(state, plugin_id)};
  });
  if (!locked) co_return std::move(locked).error();
  const std::string& name = locked->display_name;

  installed::VariableValues variables = locked->variables;
  // For an mcp.json server the environment is laid down first and the plugin's variables are
  // written over it, so a name in both takes the plugin's value. Servers from other sources keep
  // just the plugin's variables.
  if (locked->from_mcp_json) {
    variables = environment_variables();
    for (const auto& [key, value] : locked->variables) variables.insert_or_assign(key, value);
  }

  const auto* http = std::get_if<plugins::HttpServer>(&locked->spec);
  const auto* oauth = http && http->auth ? std::get_if<plugins::OauthSignIn>(&*http->auth) : nullptr;
  // A server that is not HTTP, has no auth or uses another kind of auth ends here, before any
  // status or card is touched.
  if (oauth == nullptr) co_return fail(server + " does not sign in with OAuth.");
  const std::string url = installed::expand_variables(http->url, variables);
  mcp::OAuthSettings settings = oauth_settings(*oauth, variables);
  std::optional<mcp::DeviceCodeEndpoints> device_code;
  // The device-code path needs both endpoints and a client id that resolved to a value; if one is
  // missing, the sign-in goes through a browser.
  if (oauth->device_authorization_endpoint && oauth->token_endpoint && settings.client_id)
    device_code = mcp::DeviceCodeEndpoints{*oauth->device_authorization_endpoint, *oauth->token_endpoint};

  // Scopes saved under "scope:" and the server's name are requested again together with the
  // configured ones. This is a second, separate hold of the plugin lock.
  const std::optional<json::Value> saved_scope = installed::with_plugin_lock(*app, [&](installed::PluginState& state) {
    return installed::get_secret(state, plugin_id, "scope:" + server);
  });
  std::vector<std::string> scopes = sign_in_scopes(oauth->scopes, saved_scope);

  // A fixed callback port or URL rules out the requester's own redirect URI, so the sign-in falls
  // to the job path. This must come before the next line, so that the texts name this Runner
  // instead of the requester's device.
  if (settings.callback_port || settings.callback_url) requester.reset();
  const std::string browser_device = requester ? requester->device_name : identity::get_runner_name(*app);

  installed::StatusOverride status{"connecting", device_code ? std::string("Getting a sign-in code…")
                                                           : "Finish signing in in the browser on " + browser_device};
  // The status and card change before any sign-in request is sent, so the user sees progress
  // during a slow start. Capturing locals by reference works because this frame waits for the
  // blocking call to return.
  co_await run_blocking([&] {
    installed::set_plugin_status_override(*app, plugin_id, status);
    if (card) {
      mcp::SignInCardUpdate update{"allowed",
                                   device_code ? std::string("Getting a code…")
                                               : "Finish signing in in the browser on " + browser_device + ".",
                                   std::nullopt, std::nullopt};
      operations.update_sign_in_card(*app, *card, update);
    }
  });

  if (requester && !device_code) {
    // Copies are moved into the call below because the requester and the display name are read
    // again afterwards.
    std::string redirect_uri = requester->redirect_uri;
    std::string server_url = url;
    std::string display_name = name;
    const mcp::HostHttp host{app->http_client, mcp::kSignInRequestLimit};
    auto began = co_await mcp::begin_sign_in_with_timeout(app->clock, std::move(redirect_uri), host, std::move(server_url),
                                                     std::move(display_name), settings, scopes);
    if (!began) {
      // The message is copied once so that the operations object and the caller both get the same
      // text.
      const std::string failure = began.error().message();
      co_await run_blocking([&] { operations.finish_server_sign_in(*app, plugin_id, server, name, card, fail(failure)); });
      co_return fail(failure);
    }
    std::string authorization_url = began->url;
    auto pending = std::make_unique<mcp::PendingServerSignIn>(
        mcp::PendingServerSignIn{server, name, card, std::move(began->pending)});
    // Registration comes before the URL is returned, since the user may open the page, and the
    // callback may arrive, as soon as the caller has it. A sign-in that cannot be registered
    // therefore fails without handing out its URL.
    auto registered =
        co_await run_blocking([&] { return operations.register_pending_sign_in(*app, plugin_id, std::move(pending)); });
    if (!registered) {
      const std::string failure = registered.error().message();
      co_await run_blocking([&] { operations.finish_server_sign_in(*app, plugin_id, server, name, card, fail(failure)); });
      co_return fail(failure);
    }
    // This path returns no receiver: the caller gets the URL and the value that registration
    // returned.
    co_return mcp::SignInStart{"Open the " + name + " sign-in page on " + requester->device_name + ".", std::nullopt,
                          std::move(authorization_url), std::move(*registered)};
  }

  auto [sender, receiver] = oneshot<std::optional<std::string>>();
  // Read before the next line moves device_code into the job, so the returned text does not depend
  // on a moved-from object.
  const bool by_code = device_code.has_value();
  mcp::ServerSignInJob job{plugin_id, server, std::move(scopes), name, url, std::move(device_code), std::move(settings), card};
  // The sender goes with the job and the receiver to the caller, which learns the outcome there;
  // the text returned below reports only the start.
  co_await run_blocking([&] { operations.run_server_sign_in(*app, std::move(job), std::move(sender)); });
  co_return mcp::SignInStart{by_code ? "Getting a " + name + " sign-in code."
                                : "Opened the " + name + " sign-in page in the browser on this Runner.",
                        std::move(receiver), std::nullopt, std::nullopt};
}

}  // namespace zelto::mcp_tools
