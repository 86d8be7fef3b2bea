// How the mcp commands show servers at a terminal: the `mcp list` table,
// the `mcp get` page, the outcome line after a server was added or turned
// on, and whether a listing shows a problem. They read the local API's
// replies; a field that is missing or of another type counts as absent.
// Widths count characters, not bytes.
#pragma once

#include <string>
#include <string_view>

#include "base/src/json/value.hpp"
#include "cli/src/commands/command_io.hpp"

namespace zelto::commands {

// The short state of a server ("✔ 3 tools", "– off", "! needs a sign-in"…).
std::string server_status_text(const json::Value& server);
// The URL, or the command and its text arguments, quoted where needed.
std::string server_target_text(const json::Value& server);
// A value under a secret-looking key shows only its last 4 characters.
std::string mask_secret_value(std::string_view key, std::string_view value);

void print_mcp_list(const json::Value& reply, const WriteText& out);
void print_mcp_server(const json::Value& server, const WriteText& out);
// Without the line feed.
std::string server_outcome_line(const json::Value& server);

bool has_server_problem(const json::Value& server);
// An enabled server whose connection failed; one waiting for a sign-in or
// for its settings is not a failure of the command that added it.
bool did_not_connect(const json::Value& server);
bool mcp_list_has_problem(const json::Value& reply);

}  // namespace zelto::commands
