// The sign-ins the mcp requests start: every road of a server sign-in that
// this Runner can take (device code, or an authorization whose callback it
// waits for), with no chat card and no other Device.
#pragma once

#include <memory>

#include "runner/src/plugins/mcp/server_sign_ins.hpp"

namespace zelto::mcp_tools {

std::shared_ptr<mcp::ServerSignIns> standard_server_sign_ins();

}  // namespace zelto::mcp_tools
