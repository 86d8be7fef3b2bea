// The App's MCP host: the registry of live connections.
#pragma once

#include <filesystem>
#include <memory>

#include "base/src/base/async/clock.hpp"
#include "runner/src/app/mcp_host.hpp"

namespace zelto::mcp {

// A connection is reused while its client runs and, when it carries a token
// expiry, while more than this many seconds of the token remain.
inline constexpr double kTokenReuseMarginSeconds = 300;

// The host for the data folder `home`, reading wall time from `clock`
// (which must outlive it).
std::unique_ptr<app::McpHost> new_mcp_host(const Clock& clock, std::filesystem::path home);

}  // namespace zelto::mcp
