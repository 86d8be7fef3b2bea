/*
 * Opens a sign-in page in this computer's browser. The opening call blocks, so it goes through
 * run_blocking and its Status is awaited; the closure owns the URL, and the app argument is not
 * used.
 */
#include <utility>

#include "base/src/base/async/blocking.hpp"
#include "base/src/process/open_in_browser.hpp"
#include "runner/src/plugins/sign_in/remote_sign_in.hpp"

namespace zelto::plugins::sign_in {
namespace {

class BrowserPageOpener final : public SignInPageOpener {
 public:
  Task<Status> open(std::shared_ptr<app::App>, std::string url) override {
    // The opener waits up to two seconds for xdg-open's verdict.
    auto opening = [url = std::move(url)] { return process::open_url_in_browser(url); };
    co_return co_await run_blocking(std::move(opening));
  }
};

}  // namespace

std::shared_ptr<SignInPageOpener> browser_page_opener() { return std::make_shared<BrowserPageOpener>(); }

}  // namespace zelto::plugins::sign_in
