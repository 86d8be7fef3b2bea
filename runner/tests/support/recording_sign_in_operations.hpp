// Sign-in operations that record each call, then stand in for what the
// cards, the pending sign-ins and a sign-in task would do: no card is
// posted, nothing is kept, and every sign-in ends with the status ("error",
// kSignInNotAvailableText). The calls read "card {chat} {decision} {text}",
// "pending {plugin} {server}", "finish {plugin} {server} {ok|text}", "run
// {plugin} {server} {code|browser}". A pending sign-in gets `pending_id`
// when one is set.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "runner/src/plugins/mcp/sign_in_operations.hpp"

namespace zelto::testing {

inline constexpr std::string_view kSignInNotAvailableText =
    "Signing in on this Runner is not available in this build yet.";

class RecordingSignInOperations final : public mcp::SignInOperations {
 public:
  void update_sign_in_card(app::App& app, const mcp::SignInCard& card, const mcp::SignInCardUpdate& update) override;
  Result<std::string> register_pending_sign_in(app::App& app, std::string plugin,
                                               std::unique_ptr<mcp::PendingServerSignIn> pending) override;
  void finish_server_sign_in(app::App& app, std::string_view plugin, std::string_view server,
                             std::string_view display_name, const std::optional<mcp::SignInCard>& card,
                             Result<json::Value> outcome) override;
  void run_server_sign_in(app::App& app, mcp::ServerSignInJob job,
                          OneshotSender<std::optional<std::string>> done) override;

  std::vector<std::string> take_calls();
  std::vector<mcp::ServerSignInJob> jobs();
  std::optional<std::string> pending_id;

 private:
  std::mutex mutex_;
  std::vector<std::string> calls_;
  std::vector<mcp::ServerSignInJob> jobs_;
};

}  // namespace zelto::testing
