/*
 * Collects the secret values the App holds and hands them to its known_secrets under a group name.
 * Each function first copies the values into a list of its own, under the lock where the state has
 * one, and calls set_group only after that lock is released, so the two are not nested. A list is
 * passed even when nothing is held.
 */
#include "runner/src/state/secrets/known_secrets_state.hpp"

#include "base/src/base/guarded.hpp"
#include "runner/src/state/app/app.hpp"

namespace zelto::secrets {
namespace {

void add_sign_in(std::vector<std::string>& values, const auto& tokens) {
  values.push_back(tokens.access_token);
  values.push_back(tokens.refresh_token);
  if (tokens.id_token) values.push_back(*tokens.id_token);
}

// Inside an object (a sign-in's record) only the members that name a
// credential: its scope or token type is ordinary text.
bool names_a_credential(std::string_view name) {
  for (const std::string_view part : {"token", "secret", "key", "password"}) {
    if (name.find(part) != std::string_view::npos) return true;
  }
  return false;
}

// Goes down through arrays and objects. The name check applies at every object level, so a member
// whose name fails it is skipped with all it contains; {"access_token": "a", "scope": "b"} adds
// only "a". Numbers, booleans and null add nothing.
void add_texts(std::vector<std::string>& values, const json::Value& value) {
  if (value.is_string()) {
    values.push_back(value.as_string());
  } else if (value.is_array()) {
    for (const json::Value& item : value.as_array()) add_texts(values, item);
  } else if (value.is_object()) {
    for (const auto& [name, member] : value.as_object()) {
      if (names_a_credential(name)) add_texts(values, member);
    }
  }
}

}  // namespace

void note_credential_secrets(app::App& app) {
  // The strings are copied out, so nothing refers into the record once its lock is released.
  std::vector<std::string> values = app.credentials.record.with_lock([](const credentials::Credentials& c) {
    std::vector<std::string> held;
    for (const auto* key : {&c.deepseek, &c.anthropic, &c.opencode, &c.opencode_go}) {
      if (*key) held.push_back((*key)->api_key);
    }
    if (c.chatgpt) add_sign_in(held, *c.chatgpt);
    if (c.grok) add_sign_in(held, *c.grok);
    for (const auto& [id, provider] : c.custom) held.push_back(provider.api_key);
    return held;
  });
  app.known_secrets->set_group("credentials", std::move(values));
}

void note_machine_secrets(app::App& app) {
  std::vector<std::string> values;
  // The two records are locked one after the other and not together, so no lock order between them
  // has to be kept.
  app.identity.file.with_lock([&](const std::optional<identity::IdentityFile>& file) {
    if (file) values.push_back(file->master_secret);
  });
  app.identity.machine.with_lock([&](const std::optional<identity::MachineFile>& record) {
    if (!record) return;
    values.push_back(record->machine_secret);
    values.push_back(record->account_dek);
  });
  app.known_secrets->set_group("machine", std::move(values));
}

void note_plugin_secrets(app::App& app, std::string_view plugin_id, const std::vector<json::Value>& secrets) {
  std::vector<std::string> values;
  for (const json::Value& secret : secrets) add_texts(values, secret);
  app.known_secrets->set_group("plugin " + std::string(plugin_id), std::move(values));
}

}  // namespace zelto::secrets
