// Signing a plugin's HTTP server in with a device code (RFC 8628): the
// code is asked for, shown on the card and in the plugin's status, and
// the token endpoint is polled until the user entered it, for at most 900
// seconds.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/sign_in_operations.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

inline constexpr std::chrono::seconds kLongestDeviceCodeWait{900};

struct DeviceCodeSignIn {
  std::string plugin;
  std::string server;
  mcp::DeviceCodeEndpoints endpoints;
  std::vector<std::string> scopes;
  std::string display_name;
  std::string client_id;
  std::optional<mcp::SignInCard> card;
};

// The saved-sign-in document {client_id, tokens, signed_in_at,
// device_flow: true}, or the user's text of the failure. The card goes
// through `operations`, which must outlive the call.
Task<Result<json::Value>> run_device_code_sign_in(std::shared_ptr<app::App> app, mcp::SignInOperations& operations,
                                                  DeviceCodeSignIn sign_in);

// The poll interval of a device authorization answer: a non-negative
// integer `interval` (0 counts as 1), else 5 seconds.
std::chrono::seconds device_code_interval(const json::Value& answer);

// How long the code may be waited for: a non-negative integer `expires_in`
// below 900, else 900 seconds.
std::chrono::seconds device_code_lifetime(const json::Value& answer);

}  // namespace zelto::mcp_tools
