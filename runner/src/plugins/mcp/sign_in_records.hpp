// What a server sign-in carries between its start, the task that runs it
// and the card and status that show it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/oneshot.hpp"
#include "runner/src/plugins/mcp/browser_sign_in.hpp"

namespace zelto::mcp {

// How the sign-in went on.
struct SignInStart {
  std::string message;
  // Started here: gets nothing on success or the failure's text.
  std::optional<OneshotReceiver<std::optional<std::string>>> done;
  // Open elsewhere: the URL the asking Device opens, and the id that
  // finishes or cancels the pending sign-in.
  std::optional<std::string> authorization_url;
  std::optional<std::string> sign_in_id;
};

// The chat card a sign-in was started from.
struct SignInCard {
  std::string chat_id;
  std::string message_id;
  friend bool operator==(const SignInCard&, const SignInCard&) = default;
};

// What the card is to show now.
struct SignInCardUpdate {
  std::string decision;  // "allowed", "pending", …
  std::string text;
  std::optional<std::string> link;
  std::optional<std::string> code;
  friend bool operator==(const SignInCardUpdate&, const SignInCardUpdate&) = default;
};

// Where a browser sign-in that another Device opens comes back to.
struct SignInCallback {
  std::string device_name;
  std::string redirect_uri;
};

// The device-code road: both endpoints as the plugin wrote them.
struct DeviceCodeEndpoints {
  std::string device_authorization_endpoint;
  std::string token_endpoint;
};

// A browser authorization waiting for the asking Device's callback.
struct PendingServerSignIn {
  std::string server;
  std::string display_name;
  std::optional<SignInCard> card;
  OAuthAuthorization authorization;
};

// Everything the sign-in task on this Runner needs.
struct ServerSignInJob {
  std::string plugin;
  std::string server;
  std::vector<std::string> scopes;
  std::string display_name;
  std::string url;  // expanded
  std::optional<DeviceCodeEndpoints> device_code;
  OAuthSettings settings;
  std::optional<SignInCard> card;
};

}  // namespace zelto::mcp
