#include "runner/tests/support/recording_sign_in_operations.hpp"

#include <utility>

namespace zelto::testing {

void RecordingSignInOperations::update_sign_in_card(app::App& app, const mcp::SignInCard& card,
                                                    const mcp::SignInCardUpdate& update) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("card " + card.chat_id + " " + update.decision + " " + update.text);
  }
  SignInOperations::update_sign_in_card(app, card, update);
}

Result<std::string> RecordingSignInOperations::register_pending_sign_in(
    app::App& app, std::string plugin, std::unique_ptr<mcp::PendingServerSignIn> pending) {
  std::optional<std::string> id;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("pending " + plugin + " " + pending->server);
    id = pending_id;
  }
  if (id) return *id;
  return SignInOperations::register_pending_sign_in(app, std::move(plugin), std::move(pending));
}

void RecordingSignInOperations::finish_server_sign_in(app::App& app, std::string_view plugin, std::string_view server,
                                                      std::string_view display_name,
                                                      const std::optional<mcp::SignInCard>& card,
                                                      Result<json::Value> outcome) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("finish " + std::string(plugin) + " " + std::string(server) + " " +
                     (outcome ? std::string("ok") : outcome.error().message()));
  }
  SignInOperations::finish_server_sign_in(app, plugin, server, display_name, card, std::move(outcome));
}

void RecordingSignInOperations::run_server_sign_in(app::App& app, mcp::ServerSignInJob job,
                                                   OneshotSender<std::optional<std::string>> done) {
  {
    std::lock_guard lock(mutex_);
    calls_.push_back("run " + job.plugin + " " + job.server + " " + (job.device_code ? "code" : "browser"));
    jobs_.push_back(job);
  }
  SignInOperations::run_server_sign_in(app, std::move(job), std::move(done));
}

std::vector<std::string> RecordingSignInOperations::take_calls() {
  std::lock_guard lock(mutex_);
  return std::exchange(calls_, {});
}

std::vector<mcp::ServerSignInJob> RecordingSignInOperations::jobs() {
  std::lock_guard lock(mutex_);
  return jobs_;
}

}  // namespace zelto::testing
