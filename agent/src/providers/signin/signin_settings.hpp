// The fixed values of the ChatGPT and Grok sign-ins that the providers need
// to refresh their tokens and reach their back ends. One record, handed to
// the constructors: the browser sign-in owns the values the program uses,
// and tests hand one that points at a local server.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelto::agent {

struct SignInSettings {
  // Sent as "client_id" by the Grok sign-in and its token refresh.
  std::string grok_client_id;
  // The Grok sign-in server, no trailing "/"; new_grok_provider stores it.
  std::string default_grok_issuer;
  // Sent as "client_id" by the ChatGPT sign-in and its token refresh.
  std::string chatgpt_client_id;
  // The ChatGPT sign-in server, no trailing "/"; tokens refresh at
  // {server}/oauth/token.
  std::string chatgpt_signin_server;
  // The claim under which ChatGPT's id token carries the account's
  // "chatgpt_account_id".
  std::string chatgpt_auth_claim_namespace;
  // The ChatGPT back end, no trailing "/"; replies stream from
  // {root}{kChatGptResponsesPath} (chatgpt_provider.hpp).
  std::string chatgpt_backend_root;
  // The "originator" header value the ChatGPT back end expects.
  std::string chatgpt_originator;
  // The Grok account site, an https origin: the one site whose pages may
  // reach the Grok sign-in callback across origins.
  std::string grok_account_site_origin;
  // The ChatGPT sign-in server sends the browser back to this port only.
  std::uint16_t chatgpt_callback_port = 1455;

  friend bool operator==(const SignInSettings&, const SignInSettings&) = default;
};


}  // namespace zelto::agent
