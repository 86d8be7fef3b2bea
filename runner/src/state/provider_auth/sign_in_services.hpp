// What a browser sign-in needs besides the App: the build's sign-in values,
// the way to open the browser, and how long the browser may take.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "agent/src/providers/signin/signin_settings.hpp"
#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::provider_auth {

inline constexpr std::chrono::seconds kBrowserWaitLimit{300};

using BrowserOpener = std::function<Status(std::string_view url)>;

struct SignInServices {
  agent::SignInSettings settings;
  // Fails with "Cannot open the browser: {error}".
  BrowserOpener open_browser;
  Clock::Duration wait_limit = kBrowserWaitLimit;
  // Whose browser the callback listeners answer.
  BrowserOwner owner;
};

// The build's own settings and xdg-open.
SignInServices default_sign_in_services();

// Opens the page, then holds until stopped: a race of it against the
// callback's waiter ends early only when the browser cannot be opened.
Task<Result<std::string>> open_browser_then_hold(const BrowserOpener& open_browser, std::string url);

}  // namespace zelto::provider_auth
