// What the three resource tools send and how their answers read: one page
// of a listing, trimmed to the entries' plain fields and without the
// server's app resources, and one resource read into text parts, images
// and files saved for the bot.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/src/messages/agent_message.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/plugins/mcp/mcp_error.hpp"
#include "runner/src/plugins/mcp/server_connection.hpp"
#include "runner/src/plugins/mcp_tools/mcp_tool.hpp"

namespace zelto::mcp_tools {

inline constexpr std::string_view read_needs_uri_text = "read_mcp_resource needs the resource's uri";
inline constexpr std::string_view empty_read_text = "(empty)";
inline constexpr std::string_view default_resource_mime = "application/octet-stream";

// The `cursor` argument when it is text (also ""); none otherwise.
std::optional<std::string> resource_cursor(const json::Value& arguments);

// The `uri` argument when it is text with more than white space, as given.
std::optional<std::string> resource_uri(const json::Value& arguments);

// An entry of a widget the server shows itself: a `uri` of "ui://…" or a
// `mimeType` naming "profile=mcp-app".
bool is_app_resource(const json::Value& entry);

// {key: the kept entries, "nextCursor" when it is non-empty text}.
json::Value resource_listing(const json::Value& result, std::string_view key);

// One request for the kind (a resource kind, not server_tool): the listing
// of the list kinds, the read result of read_resource. The read of a
// missing uri fails with read_needs_uri_text before anything is sent.
Task<mcp::McpResult<json::Value>> run_resource_tool(McpToolKind kind, const mcp::ServerConnection& connection,
                                               const json::Value& arguments, std::optional<std::string> cursor);

struct RenderedRead {
  std::vector<agent::ContentPart> parts;
  json::Value summary;  // {"contents": [...]}
};

// The parts and summary of a `resources/read` result; binary contents go to
// files in `folder`. Blocking: run it on the blocking pool.
RenderedRead render_resource_contents(const json::Value& result, const std::filesystem::path& folder);

}  // namespace zelto::mcp_tools
