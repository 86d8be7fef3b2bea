// A browser sign-in for a plugin that runs on another Runner: this Device
// listens for the callback on its own loopback interface, asks the
// plugin's Runner to start the sign-in with that callback as its redirect
// URI, opens the page here, and hands the callback URL back to the Runner,
// which exchanges the code and keeps the tokens. A cancellation here, or a
// browser that does not open, withdraws the sign-in there.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/requests/runner_requests.hpp"
#include "runner/src/plugins/sign_in/sign_in_page_opener.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sign_in {

inline constexpr std::string_view sign_in_log_target = "zelto::plugins::sign_in";
inline constexpr std::string_view finish_sign_in_verb = "plugins.sign_in.finish";
inline constexpr std::string_view cancel_sign_in_verb = "plugins.sign_in.cancel";
// The Runner answers once its authorization has started (itself limited
// to 45 seconds), so the first answer may take longer than a plain request.
inline constexpr std::chrono::seconds kFirstAnswerLimit{75};
inline constexpr std::chrono::seconds kEndRequestLimit{20};
inline constexpr std::string_view kPageWithoutStateText =
    "The Runner's sign-in page carries no state, so its return could not be told from another";

struct RemoteSignIn {
  std::string runner_id;
  // "plugins.connect" or "permission.answer".
  std::string verb;
  // Sent with `redirect_uri` added.
  json::Object params;
  std::string plugin_id;
  // Shown on the page the browser comes back to.
  std::string plugin_name;
};

// Sends the request with this Device's loopback callback and answers the
// Runner's reply unchanged; when the reply holds `url` and `sign_in` texts
// it takes this Device's plugin sign-in slot, opens the page with `opener`
// and leaves a task behind that finishes or cancels the sign-in on the
// Runner. "Cannot open the browser: {error}" when the page does not open
// (the task then withdraws the sign-in).
Task<Result<json::Value>> run_plugin_sign_in(std::shared_ptr<app::App> app,
                                             std::shared_ptr<requests::RunnerRequests> runners,
                                             std::shared_ptr<SignInPageOpener> opener, RemoteSignIn sign_in);

}  // namespace zelto::sign_in
