// What becomes of a server sign-in: a browser sign-in waits (at most 300
// seconds) as the plugin's pending sign-in until its callback, a cancel or a
// newer sign-in; whichever way a sign-in ran, its end saves the tokens,
// renews the plugin's connections, updates the plugin's status and cards
// and makes sure its tool catalog gets built. Also opens sign-in pages.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/sign_in_operations.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::plugin_host {
class McpHost;
}

namespace zelto::mcp_tools {

inline constexpr std::chrono::seconds browser_sign_in_limit{300};
inline constexpr std::string_view timed_out_waiting_text = "Timed out waiting for the browser";
inline constexpr std::string_view fetching_sign_in_page_text = "fetching the sign-in page";
inline constexpr std::string_view browser_url_refused_text =
    "only https addresses (or http on this machine) are opened";

// Keeps the entry as the plugin's pending sign-in under a new random id
// (answered), replacing an earlier one, whose "allowed" card goes back to
// "pending"; starts the 300-second time-out on `executor`.
std::string register_pending_sign_in(std::shared_ptr<app::App> app, const boost::asio::any_io_executor& executor,
                                     std::string plugin_id, std::unique_ptr<mcp::PendingServerSignIn> entry);

// The plugin's pending sign-in, removed, when it carries `sign_in_id`.
std::unique_ptr<mcp::PendingServerSignIn> take_pending_sign_in(plugin_host::McpHost& host, std::string_view plugin_id,
                                                          std::string_view sign_in_id);

// Drops the current pending sign-in of that id: the status prompt cleared,
// an "allowed" card back to "pending". Another id changes nothing.
void cancel_server_sign_in(app::App& app, std::string_view plugin_id, std::string_view sign_in_id);

// The end of a sign-in: `outcome` is the saved-sign-in document or the
// failure's text. `executor` runs the catalog fetch a success may call for.
void finish_server_sign_in(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                           std::string_view plugin_id, std::string_view server, std::string_view plugin_name,
                           const std::optional<mcp::SignInCard>& card, Result<json::Value> outcome);
// The same on the caller's executor.
Task<void> finish_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id, std::string server,
                                 std::string plugin_name, std::optional<mcp::SignInCard> card, Result<json::Value> outcome);

// Connects every server of a ready plugin in the background when its
// catalog.json is missing, so bots see its tools.
void ensure_plugin_catalog(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                           std::string_view plugin_id);

// Opens the sign-in page (https, or http on this machine, only) in the
// user's browser; with ZELTO_OAUTH_NO_BROWSER exactly "1", requests it in
// the background instead. "Cannot open the browser: {error}".
Task<Status> open_in_browser(std::shared_ptr<app::App> app, std::string url);

// The sign-in operations bound to this Runner's cards and pending
// sign-ins, and the sign-in task that runs here (device code, or this
// computer's browser with its loopback callback).
class CardSignInOperations : public mcp::SignInOperations {
 public:
  CardSignInOperations(std::shared_ptr<app::App> app, boost::asio::any_io_executor executor)
      : app_(std::move(app)), executor_(std::move(executor)) {}

  void update_sign_in_card(app::App& app, const mcp::SignInCard& card, const mcp::SignInCardUpdate& update) override;
  Result<std::string> register_pending_sign_in(app::App& app, std::string plugin,
                                               std::unique_ptr<mcp::PendingServerSignIn> pending) override;
  void finish_server_sign_in(app::App& app, std::string_view plugin, std::string_view server,
                             std::string_view display_name, const std::optional<mcp::SignInCard>& card,
                             Result<json::Value> outcome) override;
  void run_server_sign_in(app::App& app, mcp::ServerSignInJob job, OneshotSender<std::optional<std::string>> done) override;

 private:
  std::shared_ptr<app::App> app_;
  boost::asio::any_io_executor executor_;
};

}  // namespace zelto::mcp_tools
