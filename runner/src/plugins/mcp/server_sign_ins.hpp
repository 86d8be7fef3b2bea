// Where a sign-in of a server starts when the user asks for it (mcp.sign_in).
// The program's binding (standard_server_sign_ins.hpp) takes the sign-in
// roads; a test's stands in for the browser and the authorization server at
// their end, so that the test decides how a sign-in ends.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::app {
class App;
}

namespace zelto::mcp {

class ServerSignIns {
 public:
  virtual ~ServerSignIns() = default;
  // Starts the sign-in of the plugin's server on this Runner, for no chat
  // card and no other Device; its failure to start is the error.
  virtual Task<Result<SignInStart>> start_server_sign_in(std::shared_ptr<app::App> app, std::string plugin_id,
                                                         std::string server) = 0;
};

}  // namespace zelto::mcp
