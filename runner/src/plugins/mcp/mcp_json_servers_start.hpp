// `serve`'s start of the user's mcp.json servers: every server that is
// ready and has no saved tool catalog yet is connected in the background,
// now and whenever an edit or reload changes it later.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <memory>
#include <string_view>

namespace zelto::app {
class App;
}

namespace zelto::mcp {

// Connects the plugin's servers in a detached task on `executor` when the
// plugin is ready and its catalog.json does not exist; else nothing.
void ensure_catalog_in_background(const std::shared_ptr<app::App>& app, const boost::asio::any_io_executor& executor,
                                  std::string_view plugin_id);

// Once, at `serve`: binds the mcp.json catalog fetch to the above (the App
// held weakly) and starts it for every mcp.json server.
void start_mcp_json_servers(const std::shared_ptr<app::App>& app, boost::asio::any_io_executor executor);

}  // namespace zelto::mcp
