// Where a sign-in of a server starts when the user asks for it (mcp.sign_in):
// a seam, since the browser and device-code sign-ins are their own part of
// the Runner. This build's binding cannot sign in yet.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/oneshot.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {

inline constexpr std::string_view sign_in_not_built_text =
    "Signing in on this Runner is not available in this build yet.";

// A sign-in that has begun: the text for the user, and, while it goes on
// here, its end: none for success, else the failure text. A sender dropped
// unsent means it ended without an outcome.
struct SignInStart {
  std::string message;
  std::optional<OneshotReceiver<std::optional<std::string>>> finished;
};

class ServerSignIns {
 public:
  virtual ~ServerSignIns() = default;
  // Starts the sign-in of the plugin's server on this Runner, for no chat
  // card and no other Device; its failure to start is the error.
  virtual Task<Result<SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id,
                                                         std::string server) = 0;
};

// This build's binding: every start fails with sign_in_not_built_text.
std::shared_ptr<ServerSignIns> unavailable_server_sign_ins();

}  // namespace zelto::mcp
