// The files a host keeps from bots: refused by the file tools by any path,
// skipped without a word by the search walks.
#include "agent/src/tools/refused_paths.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include "agent/src/files/credential_folders.hpp"
#include "agent/src/tools/coding_tools.hpp"
#include "agent/tests/tools/file_tool_runner.hpp"
#include "base/src/text/secret_scrubbing.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

namespace fs = std::filesystem;
using testing::call_tool;
using zelto::testing::TempFolder;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

// A link switched as fast as it goes between a harmless file and a secret:
// what each tool opened is what is checked, so no call shows a secret byte
// and no secret file changes, however the two interleave.
// ZELTO_LINK_RACE_CALLS sets the number of rounds, ZELTO_LINK_RACE_SECONDS
// a time to go on for (the suite runs it for 30 s as a test of its own).
TEST_F(RefusedPathsTest, ALinkSwitchedUnderTheToolsLeadsToNoSecret) {
  folder.write("home/workspaces/b1/plain.txt", "SECRET-FREE plain words\n");
  const std::string before = file_text(folder.path() / "home/identity.json");
  const fs::path link = work() / "flip";
  std::atomic<bool> stop = false;
  std::thread flipper([&] {
    const fs::path staged = work() / "flip.next";
    for (bool secret = false; !stop; secret = !secret) {
      std::error_code ignored;
      fs::remove(staged, ignored);
      fs::create_symlink(secret ? fs::path("../../identity.json") : fs::path("plain.txt"), staged, ignored);
      fs::rename(staged, link, ignored);
    }
  });
  const char* rounds_text = std::getenv("ZELTO_LINK_RACE_CALLS");
  const int rounds = rounds_text != nullptr ? std::atoi(rounds_text) : 100;
  const char* seconds_text = std::getenv("ZELTO_LINK_RACE_SECONDS");
  const auto until = std::chrono::steady_clock::now() +
                     std::chrono::seconds(seconds_text != nullptr ? std::atoi(seconds_text) : 0);
  int refusals = 0;
  for (int round = 0; round < rounds || std::chrono::steady_clock::now() < until; ++round) {
    const auto read = call_tool(tool("read"), R"({"path": "flip"})");
    EXPECT_EQ(read.text().find("SECRET-SEED"), std::string::npos);
    const auto grep = call_tool(tool("grep"), R"({"pattern": "SECRET", "path": "flip"})");
    EXPECT_EQ(grep.text().find("SECRET-SEED"), std::string::npos);
    const auto edit =
        call_tool(tool("edit"), R"({"path": "flip", "edits": [{"oldText": "SECRET", "newText": "SECRET"}]})");
    const auto write = call_tool(tool("write"), R"({"path": "flip", "content": "SECRET-FREE plain words\n"})");
    refusals += read.failed + edit.failed + write.failed;
  }
  stop = true;
  flipper.join();
  EXPECT_EQ(file_text(folder.path() / "home/identity.json"), before);
  EXPECT_GT(refusals, 0) << "the link never pointed at the secret while a tool ran";
}

// A bot's file tools may read the Runner's own files but change none of
// them outside workspaces/, by any path; the user's credential places are
// neither read nor written.
TEST(RefusedPlacesTest, TheRunnerFolderIsReadOnlyAndCredentialsAreClosed) {
  TempFolder folder;
  folder.write("home/mcp.json", "{\"servers\": {}}");
  folder.write("home/settings.json", "{}");
  folder.write("home/workspaces/b1/notes.txt", "mine");
  folder.write("user/.ssh/id_rsa", "PRIVATE");
  folder.write("user/.netrc", "machine x password y");
  folder.write("user/.config/autostart/ok.desktop", "[Desktop Entry]");
  const fs::path home = folder.path() / "home";
  const fs::path work = home / "workspaces" / "b1";
  fs::create_symlink(home / "mcp.json", work / "mcp-link.json");
  fs::create_symlink(folder.path() / "user" / ".ssh", work / "keys");
  RefusedPlaces places;
  places.credential_places = credential_places(folder.path() / "user");
  places.runner_folder = home;
  places.writable_in_runner_folder = {home / "workspaces"};
  auto refused = std::make_shared<const RefusedPaths>(std::vector<fs::path>{home / "identity.json"}, places);
  std::map<std::string, std::shared_ptr<const agent::Tool>> tools;
  for (auto& tool : coding_tools(work.string(), new_bash_tool(work.string()), false, refused))
    tools.emplace(std::string(tool->name()), tool);

  enum class Expect { allowed, runner_folder, credentials };
  struct Case {
    std::string tool;
    std::string path;
    Expect expect;
  };
  const std::string ssh_key = (folder.path() / "user" / ".ssh" / "id_rsa").string();
  const Case cases[] = {
      {"read", "../../mcp.json", Expect::allowed},
      {"read", "mcp-link.json", Expect::allowed},
      {"ls", "../..", Expect::allowed},
      {"write", "../../mcp.json", Expect::runner_folder},
      {"write", "mcp-link.json", Expect::runner_folder},
      {"write", "../../plugins/new.json", Expect::runner_folder},
      {"write", "../../workspaces/b2/notes.txt", Expect::allowed},
      {"write", "notes.txt", Expect::allowed},
      {"edit", "../../settings.json", Expect::runner_folder},
      {"read", ssh_key, Expect::credentials},
      {"read", "keys/id_rsa", Expect::credentials},
      {"read", "../../../user/.netrc", Expect::credentials},
      {"write", "keys/authorized_keys", Expect::credentials},
      {"ls", "keys", Expect::credentials},
      {"grep", "keys", Expect::credentials},
      {"find", "keys", Expect::credentials},
  };
  for (const Case& c : cases) {
    std::string arguments = "{\"path\": \"" + c.path + "\"";
    if (c.tool == "write") arguments += ", \"content\": \"{}\"";
    if (c.tool == "edit") arguments += ", \"edits\": [{\"oldText\": \"{}\", \"newText\": \"[]\"}]";
    if (c.tool == "grep") arguments += ", \"pattern\": \"PRIVATE\"";
    if (c.tool == "find") arguments += ", \"pattern\": \"*\"";
    arguments += "}";
    const auto outcome = call_tool(*tools.at(c.tool), arguments);
    switch (c.expect) {
      case Expect::allowed: EXPECT_FALSE(outcome.failed) << c.tool << " " << c.path << ": " << outcome.failure; break;
      case Expect::runner_folder:
        EXPECT_EQ(outcome.failure, runner_folder_write_text(c.path)) << c.tool << " " << c.path;
        break;
      case Expect::credentials:
        EXPECT_EQ(outcome.failure, credential_place_text(c.path)) << c.tool << " " << c.path;
        break;
    }
  }
  EXPECT_EQ(file_text(folder.path() / "home/mcp.json"), "{\"servers\": {}}");
  EXPECT_EQ(file_text(folder.path() / "home/settings.json"), "{}");
  EXPECT_FALSE(fs::exists(home / "plugins"));
  EXPECT_FALSE(fs::exists(folder.path() / "user" / ".ssh" / "authorized_keys"));

  // A search from above passes the credential places over without a word.
  const auto grep = call_tool(*tools.at("grep"), R"({"pattern": "PRIVATE|password", "path": "../../../user"})");
  EXPECT_EQ(grep.text().find("PRIVATE"), std::string::npos) << grep.text();
  EXPECT_EQ(grep.text().find("password"), std::string::npos) << grep.text();
  const auto find = call_tool(*tools.at("find"), R"({"pattern": "*", "path": "../../../user"})");
  EXPECT_EQ(find.text().find("id_rsa"), std::string::npos) << find.text();
  EXPECT_EQ(find.text().find(".netrc"), std::string::npos) << find.text();
  EXPECT_NE(find.text().find("ok.desktop"), std::string::npos) << find.text();
}

// The credential places share their folders, which are opened once for the
// whole list: each place still resolves as it would alone, through a link
// to its folder, past a missing folder and past a file on the way.
TEST(RefusedPlacesTest, PlacesInSharedFoldersResolveEachAsAlone) {
  TempFolder folder;
  folder.write("keys/ssh/id_rsa", "PRIVATE");
  folder.write("settings/gh/hosts.yml", "token");
  folder.write("user/.npmrc/inside", "a folder here");
  folder.write("user/plain.txt", "a file");
  const fs::path user = folder.path() / "user";
  fs::create_symlink(folder.path() / "keys" / "ssh", user / ".ssh");
  fs::create_symlink(folder.path() / "settings", user / ".config");
  RefusedPlaces places;
  places.credential_places = credential_places(user);
  places.credential_places.push_back(user / "plain.txt" / "beyond");
  const RefusedPaths refused({}, places);
  struct Case {
    fs::path path;
    bool refused;
  };
  const Case cases[] = {
      {folder.path() / "keys" / "ssh" / "id_rsa", true},           // the target of a place that is a link
      {folder.path() / "settings" / "gh" / "hosts.yml", true},     // a place inside a linked folder
      {folder.path() / "settings" / "gcloud" / "creds.json", true},  // missing, inside the linked folder
      {folder.path() / "settings" / "other.yml", false},
      {user / ".aws" / "credentials", true},                       // missing, in the home folder
      {user / ".cargo" / "credentials.toml", true},                // its folder missing too
      {user / ".npmrc" / "inside", true},
      {user / "plain.txt" / "beyond", true},                       // past a file
      {user / "plain.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!refused.check(resolved_path(c.path), c.path.string()).ok(), c.refused) << c.path;
  }
}

// The list resolves its places when a check first needs them, not when it
// is made (a turn makes it before the bot ran anything): a place that a
// link made in between leads elsewhere is refused at the link's target.
TEST(RefusedPlacesTest, PlacesResolveWhenFirstChecked) {
  TempFolder folder;
  folder.write("elsewhere/creds/token", "SECRET");
  folder.write("elsewhere/netrc", "machine x password y");
  folder.write("elsewhere/plain.txt", "nothing");
  const fs::path user = folder.path() / "user";
  fs::create_directories(user);
  RefusedPlaces places;
  places.credential_places = {user / ".aws"};
  const RefusedPaths refused({user / ".netrc"}, places);
  fs::create_symlink(folder.path() / "elsewhere" / "creds", user / ".aws");
  fs::create_symlink(folder.path() / "elsewhere" / "netrc", user / ".netrc");
  struct Case {
    fs::path path;
    std::string failure;  // empty: allowed
  };
  const Case cases[] = {
      {folder.path() / "elsewhere" / "creds" / "token", credential_place_text("token")},
      {folder.path() / "elsewhere" / "netrc", refused_path_text("netrc")},
      {folder.path() / "elsewhere" / "plain.txt", ""},
  };
  for (const Case& c : cases) {
    const Status checked = refused.check(resolved_path(c.path), c.path.filename().string());
    EXPECT_EQ(checked.ok() ? std::string() : checked.error().message(), c.failure) << c.path;
  }
}

// What a bot writes to its memory, by `write` or `edit`, and by a path that
// leads there through a link, is scrubbed before it is kept; other files
// keep every byte.
TEST(RefusedPlacesTest, WritesToMemoryPassTheScrubberByAnyPath) {
  TempFolder folder;
  const fs::path work = folder.path() / "home" / "workspaces" / "b1";
  folder.write("home/workspaces/b1/MEMORY.md", "- prefers tea\n");
  folder.write("home/workspaces/b1/memory/.keep", "");
  fs::create_directories(work / "elsewhere");
  fs::create_symlink(work / "memory", work / "elsewhere" / "notes");
  RefusedPlaces places;
  places.scrubbed_places = {work / "MEMORY.md", work / "memory"};
  places.scrub = [](std::string_view text) { return text::redact_secrets(text); };
  auto refused = std::make_shared<const RefusedPaths>(std::vector<fs::path>{}, places);
  std::map<std::string, std::shared_ptr<const agent::Tool>> tools;
  for (auto& tool : coding_tools(work.string(), new_bash_tool(work.string()), false, refused))
    tools.emplace(std::string(tool->name()), tool);

  struct Case {
    std::string tool;
    std::string arguments;
    fs::path written;
    std::string expected;
  } const cases[] = {
      {"write", R"({"path": "memory/db.md", "content": "DB_PASSWORD=hunter2secret\n"})", work / "memory/db.md",
       "DB_PASSWORD=«redacted 13 chars»\n"},
      {"edit", R"({"path": "MEMORY.md", "edits": [{"oldText": "tea", "newText": "tea, api_key: abcdef123456"}]})",
       work / "MEMORY.md", "- prefers tea, api_key: «redacted 12 chars»\n"},
      {"write", R"({"path": "elsewhere/notes/gh.md", "content": "ghp_abcdefghijklmnopqrstuvwxyz\n"})",
       work / "memory/gh.md", "«redacted 30 chars»\n"},
      {"write", R"({"path": "notes.txt", "content": "DB_PASSWORD=hunter2secret\n"})", work / "notes.txt",
       "DB_PASSWORD=hunter2secret\n"},
  };
  for (const Case& c : cases) {
    const auto outcome = call_tool(*tools.at(c.tool), c.arguments);
    ASSERT_FALSE(outcome.failed) << c.arguments << ": " << outcome.failure;
    EXPECT_EQ(file_text(c.written), c.expected) << c.arguments;
  }
}

// A process's folder in /proc holds its environment, memory and open
// files: every path that leads there, directly, through /proc/self's own
// links or through a link in the workspace, is refused with the secret
// files' text, whatever the host lists; the rest of /proc is not.
TEST_F(RefusedPathsTest, NoPathLeadsIntoAProcessFolder) {
  ::setenv("ZELTO_PROC_MARKER", "zelto-proc-marker", 1);
  const std::string pid = std::to_string(::getpid());
  fs::create_symlink("/proc/self/environ", work() / "env-link");
  fs::create_symlink("/proc/self", work() / "self-link");
  fs::create_symlink("/proc/self/root", work() / "root-link");
  struct Case {
    std::string tool;
    std::string path;
  };
  const Case cases[] = {
      {"read", "/proc/self/environ"},
      {"read", "/proc/thread-self/environ"},
      {"read", "/proc/" + pid + "/environ"},
      {"read", "/proc/" + pid + "/task/" + pid + "/environ"},
      {"read", "/proc/self/maps"},
      {"read", "/proc/self/cmdline"},
      {"read", "/proc/self/mem"},
      {"read", "/proc/self/fd/0"},
      {"read", "/proc/self/cwd/notes.txt"},
      {"read", "/proc/self/root/etc/hostname"},
      {"read", "/proc/1/environ"},
      {"read", "/proc/./self/../self/environ"},
      {"read", "env-link"},
      {"read", "self-link/environ"},
      {"read", "root-link/etc/hostname"},
      {"grep", "/proc/self/environ"},
      {"grep", "/proc/self"},
      {"find", "/proc/self"},
      {"ls", "/proc/self"},
      {"ls", "/proc/thread-self/fd"},
      {"ls", "self-link"},
  };
  for (const Case& c : cases) {
    std::string arguments = "{\"path\": \"" + c.path + "\"";
    if (c.tool == "grep") arguments += ", \"pattern\": \"zelto-proc-marker\"";
    if (c.tool == "find") arguments += ", \"pattern\": \"*\"";
    arguments += "}";
    const auto outcome = call_tool(tool(c.tool), arguments);
    ASSERT_TRUE(outcome.failed) << c.tool << " " << c.path << ": " << outcome.text();
    EXPECT_EQ(outcome.failure, c.path + " holds this Runner's secrets; bots cannot open it.") << c.tool;
  }
  // A search of /proc as a whole passes over the processes' folders.
  const auto grep = call_tool(tool("grep"), R"({"pattern": "zelto-proc-marker", "path": "/proc", "glob": "environ"})");
  EXPECT_EQ(grep.text().find("zelto-proc-marker"), std::string::npos) << grep.text();
  const auto find = call_tool(tool("find"), R"({"pattern": "environ", "path": "/proc"})");
  EXPECT_EQ(find.text().find("environ"), std::string::npos) << find.text();
  const auto version = call_tool(tool("read"), R"({"path": "/proc/version"})");
  EXPECT_FALSE(version.failed) << version.failure;
  EXPECT_FALSE(call_tool(tool("ls"), R"({"path": "/proc"})").failed);
  ::unsetenv("ZELTO_PROC_MARKER");
}

// The same holds without any list of refused places.
TEST(RefusedPaths, ProcessFoldersAreRefusedWithoutAList) {
  EXPECT_TRUE(leads_into_process_files("/proc/self/environ"));
  EXPECT_TRUE(leads_into_process_files("/proc/thread-self"));
  EXPECT_TRUE(leads_into_process_files("/proc/self/root/etc"));
  EXPECT_FALSE(leads_into_process_files("/proc/version"));
  EXPECT_FALSE(leads_into_process_files("/proc"));
  EXPECT_FALSE(leads_into_process_files("/etc/hostname"));
  EXPECT_FALSE(RefusedPaths().check("/proc/self/environ", "e").ok());
  const int fd = ::open("/proc/self/environ", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(RefusedPaths().check_opened(fd, "e", FileAccess::read).ok());
  ::close(fd);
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
