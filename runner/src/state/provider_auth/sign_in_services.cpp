#include "runner/src/state/provider_auth/sign_in_services.hpp"

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/cancellation.hpp"
#include "base/src/process/open_in_browser.hpp"
#include "runner/src/state/provider_auth/built_in_sign_in_settings.hpp"

namespace zelto::provider_auth {

SignInServices default_sign_in_services() {
  return {built_in_sign_in_settings(), &process::open_url_in_browser, kBrowserWaitLimit};
}

Task<Result<std::string>> open_browser_then_hold(const BrowserOpener& open_browser, std::string url) {
  // The opener waits up to two seconds for xdg-open's verdict.
  Status opened = co_await run_blocking([&] { return open_browser(url); });
  if (!opened.ok()) co_return std::move(opened).error();
  // Never cancelled: only the race ends this.
  const CancellationToken never;
  co_await never.cancelled();
  co_return fail("the browser wait ended");
}

}  // namespace zelto::provider_auth
