/*
 * Supplies the opener that shows sign-in pages in the real browser, behind the interface that the
 * sign-in code is given.
 */
#include "runner/src/plugins/sign_in/sign_in_page_opener.hpp"

#include <utility>

#include "runner/src/plugins/mcp_tools/pending_sign_ins.hpp"

namespace zelto::sign_in {
namespace {

// Leaves browser_owner at the base class's default.
class BrowserPageOpener final : public SignInPageOpener {
 public:
  Task<Status> open(std::shared_ptr<app::App> app, std::string url) override {
    Task<Status> opening = mcp_tools::open_in_browser(std::move(app), std::move(url));
    co_return co_await std::move(opening);
  }
};

}  // namespace

std::shared_ptr<SignInPageOpener> browser_page_opener() { return std::make_shared<BrowserPageOpener>(); }

}  // namespace zelto::sign_in
