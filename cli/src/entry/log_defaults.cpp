/*
 * Picks the default filter by the type the command variant holds; a type not listed in the test
 * gets the info level.
 */
#include "cli/src/entry/log_defaults.hpp"

namespace zelto::cli {

std::string_view default_log_filter(const Command& command) {
  const bool quiet = std::holds_alternative<McpCommand>(command) ||
                     std::holds_alternative<MarketplaceCommand>(command) ||
                     std::holds_alternative<ModelsCommand>(command) || std::holds_alternative<ChatsCommand>(command);
  return quiet ? "zelto=warn,zelto_agent=warn" : "zelto=info,zelto_agent=info";
}

}  // namespace zelto::cli
