/*
 * Handles a server's refusal of the access a sign-in has, and answers the questions asked before
 * doing so. sign_in_refusal takes the challenge out of an error, challenge_scope reads the wanted
 * scopes from a challenge, and check_granted_scopes records them and drops the refused sign-in.
 * Plugin state is read and changed only inside with_plugin_lock callbacks, while connections and
 * the status override are dealt with after the callback has returned.
 */
#include "runner/src/plugins/mcp/granted_scopes.hpp"

#include <algorithm>
#include <vector>

#include "base/src/base/log.hpp"
#include "base/src/text/white_space.hpp"
#include "runner/src/plugins/installed/plugin_lock.hpp"
#include "runner/src/plugins/installed/plugin_settings.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"
#include "runner/src/plugins/mcp/stderr_tail.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/secrets/user_data_protector.hpp"

namespace zelto::mcp {
namespace {

constexpr std::string_view kScopeKind = "scope";

// The words of each text in order, each kept at its first occurrence.
std::string scope_union(std::initializer_list<std::string_view> texts) {
  // These are views into the given texts, which must outlive the call. The texts "a b" and "b c"
  // give "a b c".
  std::vector<std::string_view> words;
  for (std::string_view scope_text : texts) {
    for (std::string_view word : text::split_unicode_white_space(scope_text)) {
      if (std::find(words.begin(), words.end(), word) == words.end()) words.push_back(word);
    }
  }
  std::string joined;
  for (std::string_view word : words) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  return joined;
}

// A sign-in record keeps its scope inside "tokens", the remembered-scope record at its top level;
// `in_tokens` picks between them. A missing value, holder or string reads as empty text, which
// adds no words to the union.
std::string scope_text_of(const std::optional<json::Value>& value, bool in_tokens) {
  if (!value) return {};
  const json::Value* holder = in_tokens ? value->find("tokens") : &*value;
  if (holder == nullptr) return {};
  const json::Value* scope = holder->find("scope");
  return scope != nullptr && scope->is_string() ? scope->as_string() : std::string();
}

}  // namespace

std::string challenge_scope(std::string_view challenge) {
  constexpr std::string_view kScopeAttribute = "scope=\"";
  const std::size_t at = challenge.find(kScopeAttribute);
  if (at == std::string_view::npos) return {};
  const std::size_t from = at + kScopeAttribute.size();
  // With no closing quote the rest of the challenge is taken: scope="read write" and an
  // unterminated scope="read write both give "read write".
  const std::size_t to = challenge.find('"', from);
  return std::string(challenge.substr(from, to == std::string_view::npos ? std::string_view::npos : to - from));
}

void check_granted_scopes(app::App& app, std::string_view plugin_id, std::string_view server,
                          std::string_view required, std::string_view challenge) {
  installed::with_plugin_lock(app, [&](installed::PluginState& state) {
    // Must be read before the sign-in is cleared below, because the granted scopes are stored in
    // that same record.
    const std::string granted =
        scope_text_of(installed::saved_server_secret(state, plugin_id, installed::sign_in_kind, server), true);
    const std::string scope_key = installed::server_secret_key(kScopeKind, server);
    const std::string remembered = scope_text_of(installed::get_secret(state, plugin_id, scope_key), false);
    // Remembered scopes come first and are never dropped here, so repeated refusals add to the
    // set: "a" remembered, "a b" granted and "c" required store "a b c".
    const std::string scopes = scope_union({remembered, granted, required});
    installed::set_secret(state, plugin_id, scope_key, json::Value(json::Object{{"scope", json::Value(scopes)}}));
    installed::set_secret(state, plugin_id, installed::server_secret_key(installed::sign_in_kind, server), std::nullopt);
    secrets::DataProtector protector = secrets::user_data_protector(app.environment);
    installed::save_sign_in_challenge(state, app.home, protector, plugin_id, server, challenge);
    // A failed save is only logged; the connections are still dropped and the override still
    // cleared.
    if (Status saved = installed::save_app_plugin_state(app, state); !saved.ok()) {
      log::warn(kMcpLogTarget, "forgetting a sign-in that needs more access", {{"error", saved.error().full_text()}});
    }
  });
  log::info(kMcpLogTarget, "a server needs more access than its sign-in has",
            {{"plugin", std::string(plugin_id)}, {"server", std::string(server)}, {"required", std::string(required)}});
  // Comes after the sign-in has been cleared, so a reconnect does not start from the refused one.
  plugin_host::mcp_host(app).invalidate_plugin_connections(plugin_id);
  installed::set_plugin_status_override(app, plugin_id, std::nullopt);
}

bool server_signs_in_with_oauth(app::App& app, std::string_view plugin_id, std::string_view server) {
  return installed::with_plugin_lock(app, [&](const installed::PluginState& state) {
    const plugins::Installed* installed = installed::find_installed_plugin(state.installed, plugin_id);
    // An unknown plugin, an unknown server, a server not reached over HTTP and one with another
    // kind of sign-in all answer false rather than fail.
    if (installed == nullptr) return false;
    const auto found = installed->manifest.servers.find(std::string(server));
    if (found == installed->manifest.servers.end()) return false;
    const auto* http = std::get_if<plugins::HttpServer>(&found->second);
    return http != nullptr && http->auth && std::holds_alternative<plugins::OauthSignIn>(*http->auth);
  });
}

std::optional<std::string> sign_in_refusal(const McpError& error) {
  for (const TransportCause& cause : error.causes) {
    // An empty challenge is passed over and later causes are still looked at, unlike in
    // is_auth_required_error, where an empty challenge counts as an answer.
    if (cause.kind == TransportCauseKind::auth_required && !cause.challenge.empty()) return cause.challenge;
  }
  return std::nullopt;
}

}  // namespace zelto::mcp
