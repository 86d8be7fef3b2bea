/*
 * Gives the interface's pure virtual methods bodies that answer sign-in as not available. The
 * class stays abstract, so they run only when a derived class calls them by their qualified name.
 */
#include "runner/src/plugins/mcp/sign_in_operations.hpp"

#include "runner/src/plugins/installed/plugin_settings.hpp"

namespace zelto::mcp {

void SignInOperations::update_sign_in_card(app::App&, const SignInCard&, const SignInCardUpdate&) {}

Result<std::string> SignInOperations::register_pending_sign_in(app::App&, std::string,
                                                               std::unique_ptr<PendingServerSignIn>) {
  return fail(std::string(kSignInNotAvailableText));
}

// Even a successful outcome becomes an "error" status here, with the not-available text; a failed
// one shows its own message.
void SignInOperations::finish_server_sign_in(app::App& app, std::string_view plugin, std::string_view,
                                             std::string_view, const std::optional<SignInCard>&,
                                             Result<json::Value> outcome) {
  const std::string text = outcome ? std::string(kSignInNotAvailableText) : outcome.error().message();
  installed::set_plugin_status_override(app, plugin, installed::StatusOverride{"error", text});
}

// The status is set before `done` is sent, so whoever waits on it finds the status already in
// place.
void SignInOperations::run_server_sign_in(app::App& app, ServerSignInJob job,
                                          OneshotSender<std::optional<std::string>> done) {
  installed::set_plugin_status_override(app, job.plugin,
                                      installed::StatusOverride{"error", std::string(kSignInNotAvailableText)});
  done.send(std::string(kSignInNotAvailableText));
}

}  // namespace zelto::mcp
