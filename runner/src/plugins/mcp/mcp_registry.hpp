// The App's MCP host: the registry of live connections.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>

#include "base/src/base/async/clock.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"

namespace zelto::mcp {

// A connection is reused while its client runs and, when it carries a token
// expiry, while more than this many seconds of the token remain.
inline constexpr double kTokenReuseMarginSeconds = 300;

// The host for the data folder `home`, reading wall time from `clock`
// (which must outlive it).
// Its ensure_plugin_catalog connects every server of a ready plugin that
// has no saved catalog yet in the background: once this binding is made,
// on `executor`, with the App (held weakly, since the App owns the host);
// before, as outside serve's runtime, it does nothing.
std::unique_ptr<plugin_host::McpHost> new_mcp_host(const Clock& clock, std::filesystem::path home);

// Serve binds the runtime of its catalog fetches once as it starts; a host
// of another kind (a test's) is left as it is.
void run_catalog_fetches_on(plugin_host::McpHost& host, std::weak_ptr<app::App> app, boost::asio::any_io_executor executor);

}  // namespace zelto::mcp
