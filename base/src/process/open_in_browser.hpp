// Opening a web page in the user's browser, the way a desktop session
// expects: `xdg-open` with the URL as its one argument, no shell between.
#pragma once

#include <chrono>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::process {

inline constexpr std::string_view kCannotOpenBrowser = "Cannot open the browser: ";
// An opener still running after this long has handed the URL on.
inline constexpr std::chrono::seconds kOpenerVerdictLimit{2};

// Starts `xdg-open {url}` from the PATH in a process group of its own,
// stdio on /dev/null and no parent-death signal (a browser started by it
// outlives the caller), and waits up to two seconds for its verdict. Fails
// with "Cannot open the browser: {error}" when it cannot be started ("No
// such file or directory" without xdg-open on the PATH) and with "Cannot
// open the browser: xdg-open exited with status {n}" when it exits with
// another status than 0 within that time. An opener still running then
// counts as success and is reaped in the background. Blocks: callers on the
// reactor run it through run_blocking.
Status open_url_in_browser(std::string_view url);

}  // namespace zelto::process
