// Opening a web page in the user's browser, the way a desktop session
// expects: `xdg-open` with the URL as its one argument, no shell between.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::process {

inline constexpr std::string_view kCannotOpenBrowser = "Cannot open the browser: ";

// Starts `xdg-open {url}` detached from this process (its own session, not
// waited for: a browser started by it must outlive the caller's request).
// Fails with "Cannot open the browser: {error}" when it cannot be started
// ("No such file or directory" without xdg-open on the PATH).
Status open_url_in_browser(std::string_view url);

}  // namespace zelto::process
