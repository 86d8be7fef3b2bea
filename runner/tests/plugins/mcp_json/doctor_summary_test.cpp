// mcp.json as the doctor reports it, read from files written by hand in
// other hosts' shapes.
#include "runner/src/plugins/mcp_json/doctor_summary.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::mcp_json {
namespace {

// Writes each text as mcp.json, reads its state and checks that the file's bytes are unchanged
// afterwards.
TEST(McpJsonSummary, ServersProblemsAndFileErrors) {
  zelto::testing::TempFolder folder;
  const auto path = folder.path() / "mcp.json";
  using Entry = plugin_host::McpJsonState::Entry;
  struct Case {
    const char* name;
    std::string text;
    plugin_host::McpJsonState state;
  };
  // Ids are compared without regard to case, and the first entry holds the id: in `A`, `a` the
  // second one gets the problem. This holds even when the first entry is broken, as with `x`, `X`.
  // A server that is turned off is still listed.
  const Case cases[] = {
      {"no file", "", {{}, std::nullopt}},
      {"two servers in another host's shape",
       R"({"servers": {"fetch": {"type": "local", "command": ["uvx", "mcp-server-fetch"]},
                       "docs": {"serverUrl": "https://docs.example/mcp", "enabled": false}}})",
       {{Entry{"fetch", std::nullopt}, Entry{"docs", std::nullopt}}, std::nullopt}},
      {"a broken entry", R"({"mcpServers": {"x": {"type": "stdio"}, "X": {"command": "y"}}})",
       // A broken entry still holds its id.
       {{Entry{"x", "Give the server a command to run."},
         Entry{"X", "Another server in mcp.json has the id x. Rename one of them."}},
        std::nullopt}},
      {"a shared id", R"({"mcpServers": {"A": {"command": "a"}, "a": {"command": "b"}}})",
       {{Entry{"A", std::nullopt}, Entry{"a", "Another server in mcp.json has the id a. Rename one of them."}},
        std::nullopt}},
      {"a broken file", R"({"mcpServers": {"fetch": {"command": "uvx"},}})", {{}, "broken"}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(path);
    // An empty text stands for no file at all, hence the removal just before. The temporary stream
    // closes at the end of this statement, so the bytes are on disk before they are read.
    if (!c.text.empty()) std::ofstream(path) << c.text;
    const plugin_host::McpJsonState state = read_mcp_json_state(folder.path());
    EXPECT_EQ(state.entries, c.state.entries) << c.name;
    // Only the presence of an error is compared with the case. Its start is checked below, and the
    // parser's own words after it are left open.
    EXPECT_EQ(state.read_error.has_value(), c.state.read_error.has_value()) << c.name;
    if (state.read_error) {
      EXPECT_TRUE(state.read_error->starts_with("mcp.json is not valid JSON: ")) << c.name;
    }
    if (!c.text.empty()) {
      std::stringstream bytes;
      bytes << std::ifstream(path).rdbuf();
      EXPECT_EQ(bytes.str(), c.text) << c.name;  // reading never rewrites nor moves the file
    }
  }
}

}  // namespace
}  // namespace zelto::mcp_json
