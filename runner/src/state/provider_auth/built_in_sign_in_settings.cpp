#include "runner/src/state/provider_auth/built_in_sign_in_settings.hpp"

namespace zelto::provider_auth {

agent::SignInSettings built_in_sign_in_settings() {
  agent::SignInSettings settings;
  settings.grok_client_id = ZELTO_GROK_CLIENT_ID;
  settings.default_grok_issuer = ZELTO_GROK_ISSUER_DEFAULT;
  settings.grok_account_site_origin = ZELTO_GROK_ACCOUNT_SITE;
  settings.chatgpt_client_id = ZELTO_CHATGPT_CLIENT_ID;
  settings.chatgpt_signin_server = ZELTO_CHATGPT_SIGNIN_SERVER;
  settings.chatgpt_auth_claim_namespace = ZELTO_CHATGPT_CLAIM_NAMESPACE;
  settings.chatgpt_backend_root = ZELTO_CHATGPT_BACKEND_ROOT;
  settings.chatgpt_originator = ZELTO_CHATGPT_ORIGINATOR;
  return settings;
}

}  // namespace zelto::provider_auth
