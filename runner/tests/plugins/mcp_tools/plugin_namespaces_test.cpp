// The namespace texts scripts read about each plugin: the summary line,
// the state notes and the server instructions with their cut.
#include "runner/src/plugins/mcp_tools/plugin_namespaces.hpp"

#include <gtest/gtest.h>

#include "runner/src/state/records/roster/plugin_status.hpp"

namespace zelto::mcp_tools {
namespace {

using Servers = std::vector<std::pair<std::string, plugins::SavedServer>>;

// Nothing and a blank text are different inputs here, a server that gave no instructions and one
// that gave empty ones, yet both must lead to no line.
plugins::SavedServer with_instructions(std::optional<std::string> instructions) {
  plugins::SavedServer server;
  server.instructions = std::move(instructions);
  return server;
}

// The summary takes the first line of the description that is not blank, trimmed, and is the bare
// name if there is none. The detail appears only in the needs_setup note: "Sign in first" and
// "broke" are left out of their results.
TEST(PluginNamespaces, SummariesGoldenTexts) {
  struct Case {
    std::string description, state, detail, expected;
  } cases[] = {
      {"Files on disk.\nMore here.", "ready", "", "Files: Files on disk."},
      {"\n  \r\n   Second line first.  \r\nThird", "ready", "", "Files: Second line first."},
      {"", "ready", "", "Files"},
      {" \t\n ", "", "", "Files"},
      {"Sync", "needs_auth", "Sign in first",
       "Files: Sync\nNeeds a sign-in before its tools work: call connect_plugin."},
      {"Sync", "needs_setup", "Needs A, B",
       "Files: Sync\nNot set up yet (Needs A, B): the user sets it up in the plugin's settings."},
      {"Sync", "error", "broke", "Files: Sync"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(namespace_summary("Files", c.description, c.state, c.detail), c.expected)
        << ::testing::PrintToString(c.description) << " " << c.state;
  }
}

TEST(PluginNamespaces, InstructionLinesInServerOrderWithTheirCut) {
  // Servers are a list of pairs, so their order is the order of the lines. "b" and "c" have
  // nothing to say and leave no gap between "a" and "d".
  const Servers two{{"a", with_instructions("  Use a.  ")},
                    {"b", with_instructions(std::nullopt)},
                    {"c", with_instructions(" \n\t ")},
                    {"d", with_instructions("Use d.")}};
  EXPECT_EQ(server_instruction_lines("my-plugin", two),
            "\nServer instructions: Use a.\nServer instructions: Use d.");

  // The marker names the plugin's id, so a script can copy the call as it stands.
  const std::string marker = "… (describeNamespace(\"my-plugin\") has the rest)";
  struct Case {
    std::string instructions, expected;
  } cases[] = {
      {std::string(1024, 'x'), "\nServer instructions: " + std::string(1024, 'x')},
      {std::string(1025, 'x'), "\nServer instructions: " + std::string(1024, 'x') + marker},
      // "é" takes bytes 1024 and 1025: the cut ends before it.
      {std::string(1023, 'x') + "é", "\nServer instructions: " + std::string(1023, 'x') + marker},
  };
  // The limit is 1024 bytes of instructions, with the marker added on top: 1024 pass whole, while
  // 1025 lose a byte and gain the marker.
  for (const Case& c : cases) {
    EXPECT_EQ(server_instruction_lines("my-plugin", Servers{{"s", with_instructions(c.instructions)}}), c.expected)
        << c.instructions.size() << " bytes";
  }
}

}  // namespace
}  // namespace zelto::mcp_tools
