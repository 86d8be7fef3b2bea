/*
 * Checks the list that coding_tools builds: which tools it holds, in what order, with which texts,
 * working folder and option flag. Tests reach a tool by its position in the list, so a change of
 * order breaks them even where each tool is unchanged. The later tests execute the tools, first in
 * a real folder and then with an empty one, where each has to refuse.
 */
#include "agent/src/tools/coding_tools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agent/src/tool/tool_paths.hpp"
#include "agent/src/tools/edit_tool.hpp"
#include "agent/src/tools/find.hpp"
#include "agent/src/tools/grep.hpp"
#include "agent/src/tools/ls.hpp"
#include "agent/src/tools/read_tool.hpp"
#include "agent/src/tools/write_tool.hpp"
#include "base/src/json/parse.hpp"
#include "base/tests/support/test_loop.hpp"
#include "agent/tests/tools/search_tool_run.hpp"

namespace zelto::tools {
namespace {

// The descriptions are written out in full, except for bash, whose constant is pinned by its own
// test. Any change to such a text has to be made here as well.
TEST(CodingTools, AreTheSevenToolsInTheirOrderWithTheirTexts) {
  const auto tools = coding_tools("/work/here", new_bash_tool("/work/here"));
  struct Expected {
    std::string_view name;
    std::string_view description;
  };
  const Expected expected[] = {
      {"read",
       "Read the contents of a file. Supports text files and images (jpg, png, gif, webp, bmp, tiff). Images are "
       "sent as attachments, scaled down to fit 2000x2000 pixels. For text files, output is truncated to 2000 lines "
       "or 50KB (whichever is hit first). Use offset/limit for large files. When you need the full file, continue "
       "with offset until complete."},
      {"write",
       "Write content to a file. Creates the file if it doesn't exist, overwrites if it does. Automatically creates "
       "parent directories."},
      {"edit",
       "Edit a single file using exact text replacement. Every edits[].oldText must match a unique, non-overlapping "
       "region of the original file. If two changes affect the same block or nearby lines, merge them into one edit "
       "instead of emitting overlapping edits. Do not include large unchanged regions just to connect distant "
       "changes."},
      {"bash", kBashDescription},
      {"grep",
       "Search file contents for a pattern. Returns matching lines with file paths and line numbers. Respects "
       ".gitignore. Output is truncated to 100 matches or 50KB (whichever is hit first). Long lines are truncated to "
       "500 chars."},
      {"find",
       "Search for files by glob pattern. Returns matching file paths relative to the search directory. Respects "
       ".gitignore. Output is truncated to 1000 results or 50KB (whichever is hit first)."},
      {"ls",
       "List directory contents. Returns entries sorted alphabetically, with '/' suffix for directories. Includes "
       "dotfiles. Output is truncated to 500 entries or 50KB (whichever is hit first)."},
  };
  // Stops on a different count, because the loop indexes expected with the positions of tools.
  ASSERT_EQ(tools.size(), std::size(expected));
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const agent::Tool& tool = *tools[i];
    EXPECT_EQ(tool.name(), expected[i].name);
    EXPECT_EQ(tool.label(), tool.name());
    EXPECT_EQ(tool.description(), expected[i].description) << tool.name();
    // bash is the one tool here that declares a structured output.
    EXPECT_EQ(tool.output_schema().has_value(), tool.name() == "bash") << tool.name();
    EXPECT_FALSE(tool.execution_mode().has_value()) << tool.name();
    const json::Value arguments = json::Object{{"x", 1}};
    // These tools pass arguments through unchanged, even a field that their schemas don't know.
    EXPECT_EQ(tool.prepare_arguments(arguments), arguments) << tool.name();
    // The spec has to repeat the tool's own name, description and parameters.
    const auto spec = tool.spec();
    EXPECT_EQ(spec.name.view(), tool.name());
    EXPECT_EQ(spec.description.view(), tool.description());
    EXPECT_EQ(spec.parameters.get(), tool.parameters()) << tool.name();
  }
}

TEST(CodingTools, BuildEachToolOnTheWorkingFolderWithTheOptionFlag) {
  // The bash tool gets a folder of its own, so the check below can tell the tool that was passed
  // in from one built on /work/here.
  auto bash = new_bash_tool("/bash/own");
  const auto tools = coding_tools("/work/here", std::move(bash), true);
  // A dynamic_cast to a reference throws std::bad_cast on the wrong type, so each of these lines
  // also checks which tool sits at that position.
  EXPECT_EQ(dynamic_cast<const ReadTool&>(*tools[0]).working_dir(), "/work/here");
  EXPECT_TRUE(dynamic_cast<const ReadTool&>(*tools[0]).option());
  EXPECT_EQ(dynamic_cast<const WriteTool&>(*tools[1]).working_dir(), "/work/here");
  EXPECT_TRUE(dynamic_cast<const WriteTool&>(*tools[1]).option());
  EXPECT_EQ(dynamic_cast<const EditTool&>(*tools[2]).working_dir(), "/work/here");
  // The bash tool is the one given, moved in whole.
  EXPECT_EQ(dynamic_cast<const BashTool&>(*tools[3]).working_dir(), "/bash/own");
  EXPECT_EQ(dynamic_cast<const GrepTool&>(*tools[4]).working_dir(), "/work/here");
  EXPECT_TRUE(dynamic_cast<const GrepTool&>(*tools[4]).option());
  EXPECT_EQ(dynamic_cast<const FindTool&>(*tools[5]).working_dir(), "/work/here");
  EXPECT_TRUE(dynamic_cast<const FindTool&>(*tools[5]).option());
  EXPECT_EQ(dynamic_cast<const LsTool&>(*tools[6]).working_dir(), "/work/here");
  EXPECT_TRUE(dynamic_cast<const LsTool&>(*tools[6]).option());
  // Without the third argument the flag is off.
  EXPECT_FALSE(dynamic_cast<const LsTool&>(*coding_tools("/w", new_bash_tool("/w"))[6]).option());
}

TEST(CodingTools, TheSearchToolsRunInTheWorkingFolder) {
  testing::TempFolder tree;
  tree.write("src/a.txt", "one needle\n");
  const auto tools = coding_tools(tree.str(), new_bash_tool(tree.str()));
  // grep and find report paths relative to the working folder, here with the src part.
  EXPECT_EQ(run_search_tool(*tools[4], R"({"pattern":"needle"})").text, "src/a.txt:1: one needle");
  EXPECT_EQ(run_search_tool(*tools[5], R"({"pattern":"*.txt"})").text, "src/a.txt");
  // ls reports names relative to the folder it lists, so src doesn't appear.
  EXPECT_EQ(run_search_tool(*tools[6], R"({"path":"src"})").text, "a.txt");
}

TEST(CodingTools, AnEmptyWorkingFolderRunsNothing) {
  // Even an absolute path or command would otherwise run in the process's
  // own current folder; the tools refuse instead.
  testing::TempFolder tree;
  tree.write("a.txt", "one needle\n");
  const std::string file = (tree.path() / "a.txt").string();
  const auto tools = coding_tools("", new_bash_tool(""));
  // One set of arguments for each tool, in the order of the list. Each is complete for its tool
  // and the files it names are real, so the missing working folder is the one reason left to fail.
  const std::vector<std::string> arguments = {
      R"({"path":")" + file + R"("})",
      R"({"path":")" + (tree.path() / "new.txt").string() + R"(","content":"x"})",
      R"({"path":")" + file + R"(","edits":[{"oldText":"one","newText":"two"}]})",
      R"({"command":"touch made-here"})",
      R"({"pattern":"needle","path":")" + tree.str() + R"("})",
      R"({"pattern":"*.txt","path":")" + tree.str() + R"("})",
      R"({"path":")" + tree.str() + R"("})",
  };
  // The loop pairs tools and arguments by index, so both must have the same length.
  ASSERT_EQ(tools.size(), arguments.size());
  testing::TestLoop loop;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    auto parsed = json::parse(arguments[i]);
    ASSERT_TRUE(parsed.ok()) << arguments[i];
    const agent::ToolOutput output =
        loop.run(tools[i]->execute("call-1", *parsed, CancellationToken(), agent::no_tool_updates()));
    // ASSERT and not EXPECT, because the next line reads the error, which is there just when the
    // call failed.
    ASSERT_FALSE(output.ok()) << tools[i]->name();
    EXPECT_EQ(output.error().full_text(), agent::kNoWorkingFolder) << tools[i]->name();
  }
  // An error alone doesn't prove that nothing ran, so the effects of write and bash are checked
  // too.
  EXPECT_FALSE(std::filesystem::exists(tree.path() / "new.txt"));
  // The path is relative on purpose: it looks in the test process's current folder, where the
  // touch would have left its file.
  EXPECT_FALSE(std::filesystem::exists("made-here"));
}

}  // namespace
}  // namespace zelto::tools
