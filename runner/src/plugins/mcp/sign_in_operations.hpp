// What a server sign-in hands on to the pieces around it: the chat's
// sign-in card, the pending sign-ins that another Device finishes, the end
// of a sign-in, and the sign-in task on this Runner. The program's binding
// is mcp_tools::CardSignInOperations; a test's stands in for the browser
// and the authorization server that a sign-in task talks to.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {

class SignInOperations {
 public:
  virtual ~SignInOperations() = default;

  // Shows `update` on the chat's sign-in card.
  virtual void update_sign_in_card(app::App& app, const SignInCard& card, const SignInCardUpdate& update) = 0;

  // Keeps a browser authorization for the Device that opens it; the
  // pending sign-in's id, or why it cannot be kept.
  virtual Result<std::string> register_pending_sign_in(app::App& app, std::string plugin,
                                                       std::unique_ptr<PendingServerSignIn> pending) = 0;

  // Ends a sign-in: the saved-sign-in document, or the failure's text,
  // onto the card and into the plugin's status.
  virtual void finish_server_sign_in(app::App& app, std::string_view plugin, std::string_view server,
                                     std::string_view display_name, const std::optional<SignInCard>& card,
                                     Result<json::Value> outcome) = 0;

  // Runs a sign-in on this Runner (device code or this browser) in the
  // background; `done` gets nothing on success or the failure's text.
  virtual void run_server_sign_in(app::App& app, ServerSignInJob job,
                                  OneshotSender<std::optional<std::string>> done) = 0;
};

}  // namespace zelto::mcp
