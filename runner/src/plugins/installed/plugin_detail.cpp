/*
 * Builds the JSON that describes one installed plugin in full: its manifest, status, variables,
 * servers, skills and any update held back. plugin_detail_value looks up the entry and its
 * variable values once and passes them to the helpers, each of which fills one part. The state is
 * only read, and it has to stay unchanged during the call because the entry is used by pointer.
 */
#include "runner/src/plugins/installed/plugin_detail.hpp"

#include <variant>

#include "runner/src/plugins/installed/plugin_changes.hpp"
#include "runner/src/plugins/installed/plugin_status_rules.hpp"
#include "runner/src/plugins/installed/server_sign_ins.hpp"

namespace zelto::installed {
namespace {

// Lists the variables in the manifest's order. For a secret one the value stays null and only
// is_set tells that it is filled in: a stored password gives is_set true with value null.
json::Value variable_values(const plugins::Installed& entry, const std::map<std::string, std::string>& values) {
  json::Array out;
  for (const plugins::VariableSpec& variable : entry.manifest.variables) {
    json::Value value = nullptr;
    if (!variable.secret) {
      // Read from the entry's own plain values, not from the values map, which serves only for
      // is_set.
      if (const auto plain = entry.variables.find(variable.name); plain != entry.variables.end()) value = plain->second;
    }
    out.push_back(json::Value(json::Object{
        {"name", variable.name},
        {"description", variable.description},
        {"secret", variable.secret},
        {"required", variable.required},
        {"is_set", values.contains(variable.name)},
        {"value", std::move(value)},
    }));
  }
  return out;
}

// Must be called for an HTTP server only, since std::get throws for a stdio one; server_values
// makes that choice.
json::Value http_auth(const PluginState& state, const plugins::Installed& entry, const std::string& name,
                      const plugins::ServerSpec& server, const std::map<std::string, std::string>& values) {
  const auto& http = std::get<plugins::HttpServer>(server);
  const std::string& id = entry.manifest.id;
  bool oauth = false;
  if (http.auth) {
    if (const auto* sign_in = std::get_if<plugins::OauthSignIn>(&*http.auth)) {
      // A required sign-in always counts. An optional one counts only once a sign-in or a
      // challenge has been saved for this server, so a server that works without one is not shown
      // as waiting for it.
      oauth = !sign_in->optional || saved_server_secret(state, id, sign_in_kind, name) ||
              saved_server_secret(state, id, challenge_kind, name);
    }
  }
  // Without OAuth this is false even when the server needs no sign-in, so signed_in has to be read
  // together with oauth.
  const bool signed_in = oauth && !server_needs_sign_in(state, id, name, server, values);
  json::Value code = nullptr;
  json::Value link = nullptr;
  // Prompts are kept by plugin id, one for each plugin, so the server name is compared as well;
  // otherwise the code would show up on each HTTP server of the plugin.
  if (const auto prompt = state.device_code_prompts.find(id);
      prompt != state.device_code_prompts.end() && prompt->second.server == name) {
    code = prompt->second.user_code;
    link = prompt->second.link;
  }
  return json::Value(json::Object{
      {"url", http.url}, {"oauth", oauth}, {"signed_in", signed_in}, {"code", std::move(code)}, {"link", std::move(link)}});
}

json::Value server_values(const PluginState& state, const plugins::Installed& entry,
                          const std::map<std::string, std::string>& values) {
  json::Array out;
  for (const auto& [name, server] : entry.manifest.servers) {
    const auto* stdio = std::get_if<plugins::StdioServer>(&server);
    // A stdio server has no sign-in to report, so its auth object carries the command instead. The
    // arguments are left out here.
    json::Value auth = stdio ? json::Value(json::Object{{"command", stdio->command}})
                             : http_auth(state, entry, name, server, values);
    out.push_back(json::Value(json::Object{
        {"name", name}, {"kind", stdio ? "stdio" : "http"}, {"auth", std::move(auth)}}));
  }
  return out;
}

json::Value skill_values(const plugins::Installed& entry) {
  json::Array out;
  for (const plugins::SkillSpec& skill : entry.manifest.skills) {
    out.push_back(json::Value(json::Object{{"name", skill.name}, {"description", skill.description}}));
  }
  return out;
}

}  // namespace

Result<json::Value> plugin_detail_value(const PluginState& state, std::string_view plugin_id) {
  const plugins::Installed* entry = find_installed_plugin(state.installed, plugin_id);
  if (!entry) return fail(std::string(unknown_plugin_text));
  const auto values = variables_for_plugin(state, plugin_id);
  // Stays null when no update is held back, so the held_update key is present either way.
  json::Value held = nullptr;
  if (const auto found = state.held_updates.find(std::string(plugin_id)); found != state.held_updates.end()) {
    held = plugins::manifest_to_value(found->second);
  }
  return json::Value(json::Object{
      {"manifest", plugins::manifest_to_value(entry->manifest)},
      {"source", entry->source},
      {"installed_at", entry->installed_at},
      {"status", roster::write_plugin_status_value(plugin_status(state, *entry))},
      {"variables", variable_values(*entry, values)},
      {"servers", server_values(state, *entry, values)},
      {"skills", skill_values(*entry)},
      {"held_update", std::move(held)},
  });
}

}  // namespace zelto::installed
