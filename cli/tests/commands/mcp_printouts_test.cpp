// The mcp commands' texts as golden text: the list table, the get page, the
// state and outcome lines, the masks and the problem tests.
#include "cli/src/commands/mcp_printouts.hpp"

#include <gtest/gtest.h>

#include "base/tests/support/json_text.hpp"

namespace zelto::commands {
namespace {

using testing::json_value;

// Joins what the printer hands to its callback into one string, so the golden texts below pin the
// whole output and not how it is split into pieces.
std::string listed(const std::string& reply) {
  std::string out;
  print_mcp_list(json_value(reply), [&](std::string_view text) { out += text; });
  return out;
}

std::string page(const std::string& server) {
  std::string out;
  print_mcp_server(json_value(server), [&](std::string_view text) { out += text; });
  return out;
}

// Each row feeds one server object to three functions that read it differently: the short state
// text, the full outcome sentence and the problem flag. A change to one of them can therefore
// leave the other two columns as they are.
TEST(McpPrintouts, StateAndOutcomeLines) {
  struct Case {
    std::string server, state, outcome;
    bool problem;
  };
  // The flag does not simply follow the ✘ mark. A server still connecting gets a "did not connect"
  // outcome but is no problem, while needs_auth is one although its mark is "!". An unknown state
  // such as needs_setup reads as an error. A missing "enabled" counts as on; with false, the flag
  // stays false and the state text is "– off", unless a problem text takes its place. The outcome
  // line of a server that is off still follows its status: "Broken." is not repeated there, and a
  // ready one stays "is ready".
  const Case cases[] = {
      {R"({"name":"a","status":{"state":"ready"},"tool_count":0})", "✔ 0 tools", "✔ a is ready with 0 tools.", false},
      {R"({"name":"a","status":{"state":"ready"},"tool_count":1})", "✔ 1 tool", "✔ a is ready with 1 tool.", false},
      {R"({"name":"a","status":{"state":"ready"},"tool_count":5})", "✔ 5 tools", "✔ a is ready with 5 tools.", false},
      {R"({"name":"a","status":{"state":"ready"}})", "· not connected yet", "✔ a is ready.", false},
      {R"({"name":"a","status":{"state":"needs_auth"}})", "! needs a sign-in",
       "! a needs a sign-in: run `zelto mcp sign-in a`, or sign in from Settings › Plugins in the app.", true},
      {R"({"name":"a","status":{"state":"connecting"}})", "… connecting", "✘ a did not connect: unknown error", false},
      {R"({"name":"a","status":{"state":"connecting","detail":"Connecting…"}})", "… Connecting…",
       "✘ a did not connect: Connecting…", false},
      {R"({"name":"a","status":{"state":"needs_setup"}})", "✘ error", "✘ a did not connect: unknown error", true},
      {R"({"name":"a","status":{"state":"error","detail":"Cannot start x"}})", "✘ Cannot start x",
       "✘ a did not connect: Cannot start x", true},
      {R"({"name":"a","status":{}})", "", "a is off.", false},
      {R"({"status":{}})", "", "The server is off.", false},
      {R"({"name":"a","problem":"Give the server its URL.","status":{}})", "✘ Give the server its URL.",
       "✘ Give the server its URL.", true},
      {R"({"name":"a","enabled":false,"problem":"Broken.","status":{"state":"error"}})", "✘ Broken.",
       "✘ a did not connect: unknown error", false},
      {R"({"name":"a","enabled":false,"status":{"state":"ready"}})", "– off", "✔ a is ready.", false},
  };
  for (const Case& c : cases) {
    // Parsed once per row, so all three functions judge the same object; the raw JSON is the
    // failure message because the rows have no names.
    const json::Value server = json_value(c.server);
    EXPECT_EQ(server_status_text(server), c.state) << c.server;
    EXPECT_EQ(server_outcome_line(server), c.outcome) << c.server;
    EXPECT_EQ(has_server_problem(server), c.problem) << c.server;
  }
}

TEST(McpPrintouts, MasksAndTargets) {
  struct Mask {
    std::string key, value, shown;
  };
  // Whether a value is masked depends on its key, in any letter case: Api_Key is masked, but the
  // long PATH value is shown whole. A ${...} reference stays readable because it names a variable
  // and holds no secret itself. The tail is four characters, not four bytes: in the AUTH row a cut
  // at four bytes would split an é, since € alone takes three.
  for (const Mask& m : {Mask{"GITHUB_TOKEN", "abcdefgh1234", "••••1234"}, Mask{"GITHUB_TOKEN", "abcd1234", "abcd1234"},
                        Mask{"GITHUB_TOKEN", "${TOKEN_OF_MINE}", "${TOKEN_OF_MINE}"},
                        Mask{"Api_Key", "secret-value", "••••alue"}, Mask{"PATH", "/usr/local/bin:/usr/bin", "/usr/local/bin:/usr/bin"},
                        Mask{"AUTH", "ééééééééé€", "••••ééé€"}}) {
    EXPECT_EQ(mask_secret_value(m.key, m.value), m.shown) << m.key << "=" << m.value;
  }
  struct Target {
    std::string server, shown;
  };
  // An argument with a space or a quote is put in double quotes, and a double quote inside it gets
  // a backslash. The number 5 is no string and is left out. An empty config still gives a visible
  // "", and a url wins over a command when both are there.
  for (const Target& t : {Target{R"({"config":{"command":"npx","args":["-y","my server",5,"it's"]}})",
                                 R"(npx -y "my server" "it's")"},
                          Target{R"({"config":{}})", R"("")"},
                          Target{R"({"config":{"url":"http://h/mcp","command":"x"}})", "http://h/mcp"},
                          Target{R"({"config":{"command":"say","args":["a\"b"]}})", R"(say "a\"b")"}}) {
    EXPECT_EQ(server_target_text(json_value(t.server)), t.shown) << t.server;
  }
}

TEST(McpPrintouts, TheListTable) {
  // Longer than the target column allows: of these 120 characters only the first 90 are expected
  // in the table.
  const std::string long_arg(120, 'x');
  const std::string reply = R"({"path":"/h/mcp.json","error":null,"servers":[)"
                            R"({"name":"files","enabled":true,"status":{"state":"ready"},"tool_count":3,"config":{"command":"npx","args":["files"]}},)"
                            R"({"name":"a-much-longer-name","enabled":false,"status":{"state":"ready"},"config":{"url":"http://h/mcp"}},)"
                            R"({"name":"slow","status":{"state":"error","detail":")" +
                            std::string(50, 'e') + R"("},"config":{"command":")" + long_arg + R"("}}]})";
  // The name column is as wide as the longest name, 18 characters, plus two spaces. The state of
  // "slow" is 52 characters long, wider than its column, so it pushes its target to the right and
  // is not cut.
  EXPECT_EQ(listed(reply),
            "/h/mcp.json\n\n"
            "  files               ✔ 3 tools                                 npx files\n"
            "  a-much-longer-name  – off                                     http://h/mcp\n"
            "  slow                ✘ " + std::string(50, 'e') + "  " + std::string(90, 'x') + "\n");
  EXPECT_FALSE(mcp_list_has_problem(json_value(R"({"servers":[{"name":"a","status":{"state":"ready"}}]})")));
  // The "slow" server alone makes this true: the file error is null, "files" is ready, and the
  // third server is off.
  EXPECT_TRUE(mcp_list_has_problem(json_value(reply)));

  // A file error counts as a problem even with no servers to look at. It is printed in place of
  // the path heading, and the hint for an empty list still follows.
  const std::string broken = R"({"path":"/h/mcp.json","error":"mcp.json cannot be read: it is a folder.","servers":[]})";
  EXPECT_EQ(listed(broken),
            "✘ mcp.json cannot be read: it is a folder.\n\n"
            "No MCP servers in /h/mcp.json yet. Add one with `zelto mcp add <name> <command or URL>`.\n");
  EXPECT_TRUE(mcp_list_has_problem(json_value(broken)));
  // Without a path in the reply the hint falls back to the bare file name, and no heading is
  // printed.
  EXPECT_EQ(listed(R"({"servers":[]})"),
            "No MCP servers in mcp.json yet. Add one with `zelto mcp add <name> <command or URL>`.\n");
}

TEST(McpPrintouts, TheServerPage) {
  const std::string long_tool(50, 't');
  // Env lines come out in key order, not in the order of the JSON. Only GITHUB_TOKEN is masked,
  // since Api_Key holds a reference. The 50-character tool name overflows its column and keeps two
  // spaces before its description, and a tool without a name leaves the column blank.
  EXPECT_EQ(page(R"({"name":"gh","status":{"state":"needs_auth"},"config":{"command":"npx","args":["-y","gh"],)"
                 R"("env":{"PATH":"/bin","GITHUB_TOKEN":"abcdefgh1234","Api_Key":"${KEY}"},"cwd":"/work","description":"GitHub",)"
                 R"("timeout":999},"tools":[{"name":"echo","description":"Echoes","hidden":true},)"
                 R"({"name":")" + long_tool + R"(","description":"Long"},{"description":"Nameless"}]})"),
            "gh\n"
            "  Command   npx -y gh\n"
            "  Env       Api_Key=${KEY}\n"
            "  Env       GITHUB_TOKEN=••••1234\n"
            "  Env       PATH=/bin\n"
            "  Folder    /work\n"
            "  About     GitHub\n"
            "  Timeout   999 s without an answer or progress\n"
            "  State     ! needs a sign-in\n"
            "            Run `zelto mcp sign-in gh`.\n"
            "  Tools\n"
            "    echo                                  Echoes (hidden from bots)\n"
            "    " + long_tool + "  Long\n"
            "                                          Nameless\n");
  struct Timeout {
    int stored, shown;
  };
  // From 1000 up the stored timeout is taken as milliseconds and shown in whole seconds: 1000
  // gives 1 and 1500 gives 2, while the 999 of the page above stays 999 seconds. These pages also
  // show that a tool count without a tools array prints no Tools section, and that an
  // Authorization header is masked like a secret env value.
  for (const Timeout& t : {Timeout{1000, 1}, Timeout{1500, 2}}) {
    const std::string text = page(R"({"name":"w","status":{"state":"ready"},"tool_count":2,"config":{"url":"http://h/mcp",)"
                                  R"("headers":{"Authorization":"Bearer 123456789"},"timeout":)" +
                                  std::to_string(t.stored) + "}}");
    EXPECT_EQ(text, "w\n"
                    "  URL       http://h/mcp\n"
                    "  Header    Authorization: ••••6789\n"
                    "  Timeout   " + std::to_string(t.shown) + " s without an answer or progress\n"
                    "  State     ✔ 2 tools\n");
  }
}

}  // namespace
}  // namespace zelto::commands
