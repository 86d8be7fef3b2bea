// Which log lines a command shows when ZELTO_LOG does not say.
#pragma once

#include <string_view>

#include "cli/src/command_line/cli.hpp"

namespace zelto::cli {

// "zelto=info,zelto_agent=info" for the commands that report progress
// (serve, identity, pair, provider, status, doctor); warnings only for the
// ones whose output is a listing (mcp, marketplace, models, chats).
std::string_view default_log_filter(const Command& command);

}  // namespace zelto::cli
