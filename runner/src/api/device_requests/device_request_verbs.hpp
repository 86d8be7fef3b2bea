// What a request from another Device of the identity does here: its verb
// picks a family (memory, plugins, MCP servers, command cards, tunnels),
// matched byte for byte, and the family's operation gives the outcome.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/api/bot_api/bot_memory_files.hpp"
#include "runner/src/plugins/mcp/server_sign_ins.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::device_requests {

enum class RequestFamily { memory, plugins, mcp, command_cards, tunnels, none };

// "memory.read"/"memory.write"; "plugins.*" or "permission.answer";
// "mcp.*"; "bash.stop"/"bash.stdin"; "conn.*"; else none.
RequestFamily request_family(std::string_view verb);

// "Unknown request {verb}"
std::string unknown_request_text(std::string_view verb);

// What the verbs work with.
struct RequestHandlers {
  // The memory files of the bots hosted here.
  std::shared_ptr<bot_api::BotMemoryFiles> memory;
  // Where mcp.sign_in starts a sign-in; none: this build's binding.
  std::shared_ptr<mcp::ServerSignIns> sign_ins;
};

// The verb's outcome: its answer, or the error text the asker receives.
// Memory work runs on the blocking pool; nothing waits under a lock.
// A tunnel the request opens keeps the App.
Task<Result<json::Value>> run_device_request(std::shared_ptr<app::App> app, const roster::Request& request,
                                             const RequestHandlers& handlers);

}  // namespace zelto::device_requests
