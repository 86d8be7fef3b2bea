// Opens a sign-in page in this computer's browser. A test's opener stands
// in for the browser, which a test run has no desktop for.
#pragma once

#include <memory>
#include <string>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sign_in {

class SignInPageOpener {
 public:
  virtual ~SignInPageOpener() = default;
  // "Cannot open the browser: {error}" when it does not open.
  virtual Task<Status> open(std::shared_ptr<app::App> app, std::string url) = 0;
  // Whose programs the browser's return may come from: this user's.
  virtual provider_auth::BrowserOwner browser_owner() const { return {}; }
};

// The user's browser (mcp_tools::open_in_browser).
std::shared_ptr<SignInPageOpener> browser_page_opener();

}  // namespace zelto::sign_in
