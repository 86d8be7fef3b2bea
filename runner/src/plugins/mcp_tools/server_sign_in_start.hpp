// Where every sign-in to a plugin's OAuth server begins: the server's
// settings and client credentials are worked out, the plugin's status and
// the card say where to finish signing in, and the sign-in goes one of
// three roads: a device code on this Runner, the asking Device's browser,
// or this Runner's browser.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/installed/variable_expansion.hpp"
#include "runner/src/plugins/mcp/sign_in_operations.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp_tools {

// The literal expanded when it holds more than white space, else the
// named variable's value when it does; untrimmed. None otherwise.
std::optional<std::string> resolve_credential_value(const installed::VariableValues& variables,
                                                    const std::optional<std::string>& literal,
                                                    const std::optional<std::string>& variable);

// The settings' scopes in order, then each word of the saved "scope:"
// secret's `scope` text not yet among them.
std::vector<std::string> sign_in_scopes(const std::vector<std::string>& configured, const std::optional<json::Value>& saved);

// "Unknown plugin", "{name} has no server {server}", "{server} does not
// sign in with OAuth." (nothing visible changed), or the failed start of
// an authorization for the asking Device (after finish_server_sign_in).
// `operations` must outlive the call.
Task<Result<mcp::SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, mcp::SignInOperations& operations,
                                               std::string plugin_id, std::string server,
                                               std::optional<mcp::SignInCard> card, std::optional<mcp::SignInCallback> requester);

// The same with this Runner's cards and pending sign-ins.
Task<Result<mcp::SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id,
                                               std::string server, std::optional<mcp::SignInCard> card,
                                               std::optional<mcp::SignInCallback> requester);

}  // namespace zelto::mcp_tools
