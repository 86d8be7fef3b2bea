/*
 * Assembles the sign-in settings from values compiled into the build, then lets three of them be
 * replaced when the program runs. The replacements come last, since an earlier one would be
 * overwritten by the build's value.
 */
#include "runner/src/state/provider_auth/built_in_sign_in_settings.hpp"

#include <cstdlib>

namespace zelto::provider_auth {
namespace {

// A supplied lookup takes the place of the process environment entirely: when it finds nothing,
// getenv is not tried. The name is copied into a string because a string_view need not end in a
// NUL.
void take_variable(const VariableLookup& variable, std::string_view name, std::string& setting) {
  const std::string key(name);
  std::optional<std::string> value;
  if (variable) {
    value = variable(key.c_str());
  } else if (const char* raw = std::getenv(key.c_str())) {
    value = std::string(raw);
  }
  // An empty variable counts as unset and leaves the build's value standing.
  if (value && !value->empty()) setting = std::move(*value);
}

}  // namespace

agent::SignInSettings built_in_sign_in_settings(const VariableLookup& variable) {
  agent::SignInSettings settings;
  settings.grok_client_id = ZELTO_GROK_CLIENT_ID;
  settings.default_grok_issuer = ZELTO_GROK_ISSUER_DEFAULT;
  settings.grok_account_site_origin = ZELTO_GROK_ACCOUNT_SITE;
  settings.chatgpt_client_id = ZELTO_CHATGPT_CLIENT_ID;
  settings.chatgpt_signin_server = ZELTO_CHATGPT_SIGNIN_SERVER;
  settings.chatgpt_auth_claim_namespace = ZELTO_CHATGPT_CLAIM_NAMESPACE;
  settings.chatgpt_backend_root = ZELTO_CHATGPT_BACKEND_ROOT;
  settings.chatgpt_originator = ZELTO_CHATGPT_ORIGINATOR;
  take_variable(variable, grok_client_id_variable, settings.grok_client_id);
  take_variable(variable, chatgpt_client_id_variable, settings.chatgpt_client_id);
  take_variable(variable, chatgpt_originator_variable, settings.chatgpt_originator);
  return settings;
}

}  // namespace zelto::provider_auth
