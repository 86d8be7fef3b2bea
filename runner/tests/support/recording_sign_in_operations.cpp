/*
 * Stands in for the sign-in operations by writing one text line per call and then giving a fixed
 * outcome. The mutex guards the recorded lines and jobs, and it is released before the plugin
 * status of the App is touched. Finishing or running a sign-in leaves an "error" status override
 * on the plugin, whatever the outcome was.
 */
#include "runner/tests/support/recording_sign_in_operations.hpp"

#include <utility>

#include "runner/src/plugins/installed/plugin_settings.hpp"

namespace zelto::testing {

void RecordingSignInOperations::update_sign_in_card(app::App&, const mcp::SignInCard& card,
                                                    const mcp::SignInCardUpdate& update) {
  std::lock_guard lock(mutex_);
  calls_.push_back("card " + card.chat_id + " " + update.decision + " " + update.text);
}

Result<std::string> RecordingSignInOperations::register_pending_sign_in(
    app::App&, std::string plugin, std::unique_ptr<mcp::PendingServerSignIn> pending) {
  // The id is copied out under the lock, and the answer is built after it is released. The pending
  // sign-in is not stored, so it is destroyed with the parameter when the call ends.
  std::optional<std::string> id;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("pending " + plugin + " " + pending->server);
    id = pending_id;
  }
  if (id) return *id;
  return fail(std::string(kSignInNotAvailableText));
}

void RecordingSignInOperations::finish_server_sign_in(app::App& app, std::string_view plugin, std::string_view server,
                                                      std::string_view, const std::optional<mcp::SignInCard>&,
                                                      Result<json::Value> outcome) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("finish " + std::string(plugin) + " " + std::string(server) + " " +
                     (outcome ? std::string("ok") : outcome.error().message()));
  }
  // Even a successful outcome ends in the "error" status, with the fixed text; a failed one shows
  // its own message.
  const std::string text = outcome ? std::string(kSignInNotAvailableText) : outcome.error().message();
  installed::set_plugin_status_override(app, plugin, installed::StatusOverride{"error", text});
}

void RecordingSignInOperations::run_server_sign_in(app::App& app, mcp::ServerSignInJob job,
                                                   OneshotSender<std::optional<std::string>> done) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("run " + job.plugin + " " + job.server + " " + (job.device_code ? "code" : "browser"));
    // Copied rather than moved, because job.plugin is still needed for the status below.
    jobs_.push_back(job);
  }
  installed::set_plugin_status_override(app, job.plugin,
                                        installed::StatusOverride{"error", std::string(kSignInNotAvailableText)});
  // Sent last, so whoever waits on it finds the status override already set.
  done.send(std::string(kSignInNotAvailableText));
}

std::vector<std::string> RecordingSignInOperations::take_calls() {
  std::lock_guard lock(mutex_);
  // Leaves the list empty, so each call returns only the lines added since the one before.
  return std::exchange(calls_, {});
}

std::vector<mcp::ServerSignInJob> RecordingSignInOperations::jobs() {
  // Unlike take_calls, this returns a copy and keeps the list, so jobs add up over the whole test.
  std::lock_guard lock(mutex_);
  return jobs_;
}

}  // namespace zelto::testing
