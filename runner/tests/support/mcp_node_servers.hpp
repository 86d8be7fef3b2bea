// The MCP servers and SDK that tools/setup.sh puts into the dependency
// cache, for the tests that run them with node.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/tests/support/test_paths.hpp"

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

// Checks a file of the messages our client wrote, one a line, against the
// MCP SDK's own schemas (runner/tests/plugins/mcp/outside/check_client_messages.cjs):
// "ok {count}" when all match, else what the check says of the first one
// that does not.
inline std::string check_with_sdk_schemas(const std::filesystem::path& messages) {
  const std::string command = "NODE_PATH='" + mcp_node_modules().string() + "' node '" +
                              source_path("runner/tests/plugins/mcp/outside/check_client_messages.cjs").string() + "' '" +
                              messages.string() + "' 2>&1";
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
    if (::pclose(pipe) != 0 && out.starts_with("ok ")) out = "the check failed: " + out;
  }
  return out;
}

}  // namespace zelto::testing
