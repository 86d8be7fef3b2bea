// Where a sign-in that another Device opens comes back to: that Device's
// loopback callback, as a request from it names it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sign_in {

inline constexpr std::string_view unnamed_asker = "the Device that asked";

// The params' `redirect_uri` when it is exactly a loopback callback
// ("http://127.0.0.1:{port}/callback"), with the asking Device's roster
// name ("the Device that asked" without one); none otherwise, so the
// sign-in runs on this Runner. `asker` is the asking Device's id.
std::optional<mcp::SignInCallback> read_sign_in_callback(const json::Value& params,
                                                         const std::optional<std::string>& asker,
                                                         const app::App& app);

}  // namespace zelto::sign_in
