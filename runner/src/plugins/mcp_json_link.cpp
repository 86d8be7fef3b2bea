#include "runner/src/plugins/mcp_json_link.hpp"

#include <string>

namespace zelto::plugins {

// The binding point of the mcp.json removal (remove_mcp_server).
Status remove_mcp_json_server(app::App&, std::string_view) { return fail(std::string(mcp_json_unread_text)); }

}  // namespace zelto::plugins
