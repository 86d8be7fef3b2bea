// The files a host keeps from bots: refused by the file tools by any path,
// skipped without a word by the search walks.
#include "agent/src/tools/refused_paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "agent/src/tools/coding_tools.hpp"
#include "agent/tests/tools/file_tool_runner.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::call_tool;
using zelto::testing::TempFolder;

// home/credentials.json and home/identity.json are secret; the bot works
// in home/workspaces/b1, which holds a link and a hard link to them.
struct RefusedPathsTest : ::testing::Test {
  RefusedPathsTest() {
    folder.write("home/credentials.json", "{\"deepseek\": \"SECRET-KEY\"}");
    folder.write("home/identity.json", "{\"secret\": \"SECRET-SEED\"}");
    folder.write("home/workspaces/b1/notes.txt", "nothing secret here");
    fs::create_symlink(home() / "credentials.json", work() / "keys.json");
    fs::create_hard_link(home() / "identity.json", work() / "copy.json");
    refused = std::make_shared<const RefusedPaths>(
        std::vector<fs::path>{home() / "credentials.json", home() / "identity.json", home() / "machine.json"});
    for (auto& tool : coding_tools(work().string(), new_bash_tool(work().string()), false, refused)) {
      tools.emplace(std::string(tool->name()), tool);
    }
  }
  fs::path home() const { return folder.path() / "home"; }
  fs::path work() const { return home() / "workspaces" / "b1"; }
  const agent::Tool& tool(const std::string& name) const { return *tools.at(name); }

  TempFolder folder;
  SharedRefusedPaths refused;
  std::map<std::string, std::shared_ptr<const agent::Tool>> tools;
};

TEST_F(RefusedPathsTest, TheFileToolsRefuseEveryPathToASecret) {
  struct Case {
    std::string tool;
    std::string path;
  };
  const Case cases[] = {
      {"read", "../../credentials.json"},
      {"read", "keys.json"},
      {"read", "copy.json"},
      {"read", (home() / "identity.json").string()},
      {"read", "./../b1/../../identity.json"},
      {"write", "../../credentials.json"},
      {"write", "../../machine.json"},  // not there yet: still refused
      {"write", "keys.json"},
      {"edit", "copy.json"},
      {"grep", "keys.json"},
      {"ls", "../../credentials.json"},
  };
  for (const Case& c : cases) {
    std::string arguments = "{\"path\": \"" + c.path + "\"";
    if (c.tool == "write") arguments += ", \"content\": \"stolen\"";
    if (c.tool == "edit") arguments += ", \"edits\": [{\"oldText\": \"SECRET\", \"newText\": \"x\"}]";
    if (c.tool == "grep") arguments += ", \"pattern\": \"SECRET\"";
    arguments += "}";
    const auto outcome = call_tool(tool(c.tool), arguments);
    ASSERT_TRUE(outcome.failed) << c.tool << " " << c.path;
    EXPECT_EQ(outcome.failure, c.path + " holds this Runner's secrets; bots cannot open it.") << c.tool;
  }
  EXPECT_EQ(testing::call_tool(tool("read"), R"({"path": "notes.txt"})").text(), "nothing secret here");
  EXPECT_FALSE(fs::exists(home() / "machine.json"));
  EXPECT_EQ(fs::read_symlink(work() / "keys.json"), home() / "credentials.json");
}

TEST_F(RefusedPathsTest, SearchWalksSkipTheSecretsWithoutAWord) {
  const auto grep = call_tool(tool("grep"), R"({"pattern": "SECRET|secret", "path": "../.."})");
  ASSERT_FALSE(grep.failed) << grep.failure;
  EXPECT_EQ(grep.text().find("SECRET-"), std::string::npos) << grep.text();
  EXPECT_NE(grep.text().find("notes.txt"), std::string::npos) << grep.text();

  const auto find = call_tool(tool("find"), R"({"pattern": "*.json", "path": "../.."})");
  ASSERT_FALSE(find.failed) << find.failure;
  EXPECT_EQ(find.text().find("credentials.json"), std::string::npos) << find.text();
  EXPECT_EQ(find.text().find("identity.json"), std::string::npos) << find.text();
  EXPECT_EQ(find.text().find("copy.json"), std::string::npos) << find.text();
}

TEST(RefusedPaths, WithoutAListNothingIsRefused) {
  TempFolder folder;
  const fs::path file = folder.write("credentials.json", "x");
  EXPECT_FALSE(RefusedPaths().refuses(file));
  EXPECT_TRUE(RefusedPaths({file}).refuses(folder.path() / "." / "credentials.json"));
  EXPECT_FALSE(RefusedPaths({file}).refuses(folder.path() / "other.json"));
}

}  // namespace
}  // namespace zelto::tools
