// The MCP servers and SDK that tools/setup.sh puts into the dependency
// cache, for the tests that run them with node.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace zelto::testing {

inline std::filesystem::path mcp_node_modules() {
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home ? home : "") / ".cache/zelto-deps/mcp-servers/node_modules";
}

// Fails the test, saying to run the set-up, when node or the cache is missing.
inline void require_mcp_node_cache() {
  ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0) << "node is not installed: run tools/setup.sh";
  ASSERT_TRUE(std::filesystem::exists(mcp_node_modules() / "@modelcontextprotocol/server-everything/dist/index.js"))
      << "the MCP reference servers are not in " << mcp_node_modules() << ": run tools/setup.sh";
}

}  // namespace zelto::testing
