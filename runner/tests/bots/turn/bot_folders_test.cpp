/*
 * Pins down where a bot works and where its memory lives. The working folder comes from the bot's
 * own setting or, when that is blank, from its id under the data folder; the memory folder comes
 * from the id in either case. Looking up the memory folder can also move a MEMORY.md out of the
 * working folder, so that call changes the disk.
 */
#include "runner/src/bots/turn/bot_folders.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "base/tests/support/log_capture.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::turn {
namespace {

roster::Bot bot_with(std::string id, std::optional<std::string> workdir) {
  roster::Bot bot;
  bot.id = std::move(id);
  bot.workdir = std::move(workdir);
  return bot;
}

// The stream is a temporary and closes at the end of its statement, so the text is on disk before
// the caller goes on.
void write_file(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

TEST(BotFolders, SafeIds) {
  // Length is limited to 64, and an empty id, dots alone, slashes, spaces and non-ASCII letters
  // are refused, since the id becomes a folder name.
  const std::pair<std::string, bool> cases[] = {
      {"bot-1_A", true}, {std::string(64, 'a'), true}, {std::string(65, 'a'), false}, {"", false},
      {"..", false},     {"a/b", false},              {"a b", false},                 {"\u00e9", false},
  };
  for (const auto& [id, safe] : cases) EXPECT_EQ(is_safe_bot_id(id), safe) << id;
}

TEST(BotFolders, WorkingFolder) {
  const std::filesystem::path data = "/data";
  const std::filesystem::path home = "/home/u";
  struct Case {
    std::optional<std::string> workdir;
    std::optional<std::filesystem::path> home;
    std::string expected;
  };
  // Blanks around the setting are trimmed first. After a leading "~", further "~" and "/" are
  // dropped and the rest is joined to the home folder, so "~user" means /home/u/user and not
  // another user's home. Without a home, "." takes its place.
  const Case cases[] = {
      {std::nullopt, home, "/data/workspaces/b1"},
      {"", home, "/data/workspaces/b1"},
      {"  \t", home, "/data/workspaces/b1"},
      {" ~ ", home, "/home/u"},
      {"~/src", home, "/home/u/src"},
      {"~~/x", home, "/home/u/x"},
      {"~user", home, "/home/u/user"},
      {"~//x", home, "/home/u/x"},
      {"~/src", std::nullopt, "./src"},
      {" /srv/work ", home, "/srv/work"},
      {"rel/dir", home, "rel/dir"},
  };
  for (const Case& c : cases) {
    auto folder = bot_workspace_dir(bot_with("b1", c.workdir), data, c.home);
    ASSERT_TRUE(folder.ok());
    // Paths compare part by part, so "/home/u/" would not equal "/home/u"; a bare "~" must give no
    // trailing slash.
    EXPECT_EQ(folder.value(), std::filesystem::path(c.expected)) << c.workdir.value_or("(none)");
  }
  EXPECT_EQ(bot_workspace_dir(bot_with("../x", std::nullopt), data, home).error().message(), kUnsafeBotId);
  // A working folder of its own needs no id.
  EXPECT_TRUE(bot_workspace_dir(bot_with("../x", "/srv"), data, home).ok());
  // Memory is filed under the id even when the bot has a working folder, so here the bad id is an
  // error.
  EXPECT_FALSE(bot_memory_file(data, bot_with("../x", "/srv"), home).ok());
}

TEST(BotFolders, MemoryHomeAdoptsTheWorkingFoldersMemory) {
  testing::TempFolder folder;
  const std::filesystem::path data = folder.path() / "data";
  const std::filesystem::path work = folder.path() / "work";
  const roster::Bot bot = bot_with("b1", work.string());
  const std::filesystem::path home = data / "workspaces" / "b1";

  write_file(work / "MEMORY.md", "- a fact\n");
  // The result is the folder that holds MEMORY.md, not the file itself.
  EXPECT_EQ(bot_memory_file(data, bot, std::nullopt).value(), home);
  EXPECT_FALSE(std::filesystem::exists(work / "MEMORY.md"));
  EXPECT_TRUE(std::filesystem::exists(home / "MEMORY.md"));

  // With a MEMORY.md at home already, the working folder's stays put.
  write_file(work / "MEMORY.md", "- another\n");
  EXPECT_EQ(bot_memory_file(data, bot, std::nullopt).value(), home);
  EXPECT_TRUE(std::filesystem::exists(work / "MEMORY.md"));

  // Without a working folder of its own nothing moves.
  const roster::Bot plain = bot_with("b2", std::nullopt);
  write_file(data / "workspaces" / "b2" / "MEMORY.md", "- mine\n");
  EXPECT_EQ(bot_memory_file(data, plain, std::nullopt).value(), data / "workspaces" / "b2");
  EXPECT_TRUE(std::filesystem::exists(data / "workspaces" / "b2" / "MEMORY.md"));
}

TEST(BotFolders, FailedAdoptionIsLoggedAndRetried) {
  testing::TempFolder folder;
  const std::filesystem::path data = folder.path() / "data";
  const std::filesystem::path work = folder.path() / "work";
  write_file(work / "MEMORY.md", "- a fact\n");
  // A plain file in place of the workspaces folder makes it impossible to create b1 below it,
  // which forces the move to fail.
  write_file(data / "workspaces", "a file where the folder should be");
  testing::LogCapture log("warn");
  const roster::Bot bot = bot_with("b1", work.string());
  // The failed move does not fail the lookup: the path is returned, one warning is logged and the
  // source file stays for a later call to find.
  EXPECT_EQ(bot_memory_file(data, bot, std::nullopt).value(), data / "workspaces" / "b1");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("adopting a MEMORY.md from the working directory"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(work / "MEMORY.md"));
}

}  // namespace
}  // namespace zelto::turn
