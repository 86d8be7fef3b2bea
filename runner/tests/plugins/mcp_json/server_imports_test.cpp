// Servers from other applications' files and from pasted JSON.
#include "runner/src/plugins/mcp_json/server_imports.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/src/json/write.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::mcp_json {
namespace {

namespace fs = std::filesystem;

// The parent folders are made first, since opening the stream does not create them. An existing
// file is replaced, and the temporary stream closes at the end of the statement, so the text is on
// disk before the next call reads it.
void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Flattens each server to "name=ok" or "name=message", so that one vector comparison checks names,
// order and problems together.
std::vector<std::string> names_and_messages(const std::vector<FoundServer>& servers) {
  std::vector<std::string> out;
  for (const FoundServer& server : servers) {
    // The substr(0, 0) adds no characters; it only makes mcp_json_text run over the good entry. A
    // server without a name shows as "(none)".
    out.push_back(server.name.value_or("(none)") + "=" +
                  (server.entry ? mcp_json_text(*server.entry).substr(0, 0) + "ok" : server.entry.error().message()));
  }
  return out;
}

TEST(ImportCandidates, ExistingRegularFilesInOrder) {
  zelto::testing::TempFolder folder;
  const fs::path home = folder.path() / "home";
  // The config folder is deliberately not home/.config, so the fallback to that place can be told
  // apart further down.
  const ImportFolders folders{home, home / "config"};
  // Only the path of home has been built so far and nothing exists below it, which makes the list
  // empty. Folders that are unknown altogether give an empty list as well.
  EXPECT_TRUE(import_candidates(folders).empty());
  EXPECT_TRUE(import_candidates({std::nullopt, std::nullopt}).empty());
  fs::create_directories(home / ".cursor" / "mcp.json");  // a folder of that name is none
  write_file(home / ".gemini" / "settings.json", "{}");
  write_file(home / "config" / "Claude" / "claude_desktop_config.json", "{}");
  write_file(home / "config" / "Code" / "User" / "mcp.json", "{}");
  write_file(home / ".claude.json", "{}");
  const std::vector<ImportCandidate> found = import_candidates(folders);
  std::vector<std::string> names;
  for (const ImportCandidate& candidate : found) names.push_back(candidate.application);
  // The order is that of the applications, not of creation: the settings.json written first comes
  // last, and .claude.json written last comes second. The path that is a folder is left out.
  EXPECT_EQ(names, (std::vector<std::string>{"Claude Desktop", "Claude Code", "VS Code", "Gemini CLI"}));
  EXPECT_EQ(found[2].path, home / "config" / "Code" / "User" / "mcp.json");
  write_file(home / ".config" / "Claude" / "claude_desktop_config.json", "{}");
  // Without a config folder the search uses .config below home. The files under home/config are
  // then not looked at, so three candidates remain: the new one under .config and the two found
  // directly from home.
  const std::vector<ImportCandidate> fallback = import_candidates({home, std::nullopt});
  EXPECT_EQ(fallback.front().path, home / ".config" / "Claude" / "claude_desktop_config.json");
  EXPECT_EQ(fallback.size(), 3u);

  write_file(home / ".gemini" / "settings.json", R"({"mcpServers":{"g":{"httpUrl":"https://g.example/mcp"}}})");
  // The candidate list was made while this file still held "{}". Reading finds the server written
  // since, so a candidate carries a path and not the contents.
  EXPECT_EQ(read_import_candidate(found.back())->size(), 1u);
  // A candidate built by hand skips the check made while listing, so reading has to report a
  // folder and a missing file by itself, with different messages.
  EXPECT_TRUE(read_import_candidate({"Cursor", home / ".cursor" / "mcp.json"})
                  .error()
                  .message()
                  .ends_with(": it is not a regular file"));
  EXPECT_TRUE(read_import_candidate({"Windsurf", home / "none.json"}).error().message().ends_with(": it is not there"));
}

TEST(StripJsonComments, Cases) {
  struct Case {
    const char* input;
    const char* output;
  };
  // What is removed leaves its surroundings alone: the space before // and the line break after it
  // stay, and a block comment between two spaces leaves both. A comma goes only when a closing
  // bracket follows, even across a line break, so the one after {"a":1} stays. An unclosed block
  // comment takes the rest of the text. Slashes and commas inside strings are kept, also after an
  // escaped quote.
  const Case cases[] = {
      {"{\"u\": \"http://x//y\" // note\n}", "{\"u\": \"http://x//y\" \n}"},
      {"[1, /* two */ 2,\n]", "[1,  2\n]"},
      {"{\"a\": \"\\\" // still\", }", "{\"a\": \"\\\" // still\" }"},
      {"/* open", ""},
      {"{\"a\":1},  ", "{\"a\":1},  "},
      {"a / b", "a / b"},
      {"[\",]\"]", "[\",]\"]"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_json_comments(c.input), c.output) << c.input;
}

TEST(ReadImportFile, ApplicationShapes) {
  // Combines a line comment, a block comment, trailing commas and a URL holding // twice, so
  // reading works only if comments and commas are stripped with regard to strings.
  const char* vs_code = R"({
  // VS Code keeps its servers under "servers"
  "inputs": [],
  "servers": {
    "fetch": { "type": "stdio", "command": "uvx", "args": ["mcp-server-fetch"], }, /* trailing */
    "remote": { "type": "http", "url": "https://api.example/mcp//v1" },
  },
})";
  const Result<std::vector<FoundServer>> vs = read_import_file(vs_code);
  // Stops the test on failure, because the lines below dereference the result.
  ASSERT_TRUE(vs.ok()) << vs.error().message();
  EXPECT_EQ(names_and_messages(*vs), (std::vector<std::string>{"fetch=ok", "remote=ok"}));
  EXPECT_EQ(mcp_json_text(*(*vs)[1].entry), "{\n  \"type\": \"http\",\n  \"url\": \"https://api.example/mcp//v1\"\n}\n");

  // The unrelated theme member is ignored, while timeout inside the entry is kept. The entry comes
  // out normalized: httpUrl becomes url, and the type worked out from it stands first.
  const char* gemini = R"({"theme":"dark","mcpServers":{"g":{"httpUrl":"https://g.example/mcp","timeout":30000}}})";
  const Result<std::vector<FoundServer>> g = read_import_file(gemini);
  ASSERT_EQ(g->size(), 1u);
  EXPECT_EQ(mcp_json_text(*(*g)[0].entry),
            "{\n  \"type\": \"http\",\n  \"url\": \"https://g.example/mcp\",\n  \"timeout\": 30000\n}\n");

  // The member x has neither a command nor a URL and is not reported, and the servers come from
  // the second container. The entry odd has a broken type but is still listed with its message, so
  // one bad entry does not cost the user the others.
  const char* skipping = R"({"mcpServers":{"x":{"name":"no"}},"servers":{"real":{"command":"r"},"odd":{"type":9}}})";
  EXPECT_EQ(names_and_messages(*read_import_file(skipping)),
            (std::vector<std::string>{"real=ok", "odd=type is a string."}));
  // Valid JSON without servers is an empty list and not an error, even when the top level is an
  // array. Only text that does not parse gives a message.
  EXPECT_TRUE(read_import_file(R"({"numStartups": 3, "projects": {}})")->empty());
  EXPECT_TRUE(read_import_file("[1]")->empty());
  EXPECT_TRUE(read_import_file("{").error().message().starts_with("Not valid JSON: "));
}

TEST(ReadPastedServers, Wrappings) {
  struct Case {
    const char* name;
    const char* paste;
    std::vector<std::string> found;  // empty with a message
    const char* message;
  };
  // A paste may be a lone server, which has no name, or a member copied out of a larger object
  // without its braces and with its trailing comma. An object of named servers needs no container,
  // but then one member that is no server, such as "note", makes the paste fail. The empty object
  // is a success with no servers, unlike a blank paste.
  const Case cases[] = {
      {"blank", "  \n ", {}, "Paste a server's JSON."},
      {"comment only", "// nothing here", {}, "Paste a server's JSON."},
      {"lone server", R"({"command":"npx","args":["-y","x"]})", {"(none)=ok"}, ""},
      {"named member", "\"files\": {\"command\": \"fs\"},\n", {"files=ok"}, ""},
      {"all servers object", R"({"a":{"url":"https://a"},"b":{"command":"b"}})", {"a=ok", "b=ok"}, ""},
      {"container", R"({"mcpServers":{"a":{"url":"https://a"}}})", {"a=ok"}, ""},
      {"empty object", "{}", {}, ""},
      {"server plus other", R"({"a":{"command":"a"},"note":"x"})", {},
       "No MCP servers in that JSON: expected mcpServers, a server's command, or its url."},
      {"array", "[1]", {}, "Not a server's JSON: expected an object."},
      {"not json", "{oops", {}, "Not valid JSON: "},
  };
  for (const Case& c : cases) {
    const Result<std::vector<FoundServer>> found = read_pasted_servers(c.paste);
    if (found) {
      EXPECT_EQ(names_and_messages(*found), c.found) << c.name;
      // Together with the check in the other branch, this makes a row succeed or fail as it says.
      // A successful read must belong to a row without a message.
      EXPECT_EQ(std::string_view(c.message), "") << c.name;
    } else {
      EXPECT_TRUE(found.error().message().starts_with(c.message)) << c.name << ": " << found.error().message();
      // Needed because starts_with is true for an empty prefix: a row meant to succeed would
      // otherwise pass when reading fails.
      EXPECT_NE(std::string_view(c.message), "") << c.name;
    }
  }
}

TEST(ParsePastedMcpJson, Views) {
  // The three servers fail at different stages. The unknown type already stops normalizing, so
  // config is null. The stdio server without a command normalizes but has no usable settings, so
  // its config is shown beside the problem. The last has a config and no problem.
  const Result<json::Value> views = parse_pasted_mcp_json(
      R"({"mcpServers":{"f":{"type":"ftp","url":"ftp://x"},"s":{"type":"stdio"},"ok":{"command":"c"}}})");
  ASSERT_TRUE(views.ok()) << views.error().message();
  EXPECT_EQ(json::write_compact(*views),
            R"({"servers":[{"config":null,"name":"f","problem":"Unknown type \"ftp\": a server's type is stdio, http, or sse."},)"
            R"({"config":{"type":"stdio"},"name":"s","problem":"Give the server a command to run."},)"
            R"({"config":{"command":"c"},"name":"ok","problem":null}]})");
  EXPECT_EQ(parse_pasted_mcp_json("[]").error().message(), "Not a server's JSON: expected an object.");
}

}  // namespace
}  // namespace zelto::mcp_json
