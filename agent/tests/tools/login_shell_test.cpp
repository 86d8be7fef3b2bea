/*
 * Tests how a bash is chosen, how a program name is resolved along a PATH, what the user is told
 * when there is no shell, and that callers at the same time share one environment list. The
 * fixture lays out folders with usable and unusable bash files and moves the process into them, so
 * its tests cannot share a process with others running at the same moment.
 */
#include "agent/src/tools/login_shell.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::tools {
namespace {

using testing::TempFolder;

// A PATH of entries that must each be skipped, then one real bash.
class ShellSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    temp.write("empty/.keep", "");
    std::filesystem::create_directories(temp.path() / "folder/bash");
    temp.write("plain/bash", "#!/bin/sh\n", false);
    found = temp.write("real/bash", "#!/bin/sh\n", true).string();
    temp.write("later/bash", "#!/bin/sh\n", true);
    temp.write("rel/bash", "#!/bin/sh\n", true);
    fallback = temp.write("fallback/bash", "#!/bin/sh\n", true).string();
    const std::string t = temp.str();
    // In order: a relative folder, an empty entry, a folder without bash, one where bash is itself
    // a folder, and one where it is a plain file. real comes next; later would show up if the
    // search did not stop at the first hit.
    path = "rel::" + t + "/empty:" + t + "/folder:" + t + "/plain:" + t + "/real:" + t + "/later";
    // Relative entries resolve from the current folder, where rel/bash is.
    previous = std::filesystem::current_path();
    // The current folder belongs to the whole process, so TearDown has to restore it, which
    // happens before temp is destroyed.
    std::filesystem::current_path(temp.path());
  }
  void TearDown() override { std::filesystem::current_path(previous); }

  TempFolder temp;
  std::string found, fallback, path;
  std::filesystem::path previous;
};

TEST_F(ShellSearchTest, Table) {
  const std::string missing = (temp.path() / "missing/bash").string();
  struct Case {
    const char* name;
    ShellSearch search;
    std::optional<std::string> shell;
  } const cases[] = {
      {"ZELTO_SHELL unchanged, even missing", {"/nowhere/bash", path, fallback}, "/nowhere/bash"},
      {"ZELTO_SHELL kept as written", {" /odd path ", path, fallback}, " /odd path "},
      {"empty ZELTO_SHELL ignored", {"", path, fallback}, found},
      {"non-UTF-8 ZELTO_SHELL ignored", {"/bin/\xFF", path, fallback}, found},
      {"first usable PATH entry", {std::nullopt, path, fallback}, found},
      {"no PATH: the fallback", {std::nullopt, std::nullopt, fallback}, fallback},
      {"nothing usable on PATH: the fallback", {std::nullopt, "rel:" + temp.str() + "/plain", fallback}, fallback},
      {"nothing at all", {std::nullopt, "rel", missing}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(find_git_bash(c.search), c.shell) << c.name;
}

TEST(ShellOrError, NamesBothWaysOut) {
  EXPECT_EQ(shell_or_error(std::string("/bin/bash")).value(), "/bin/bash");
  auto none = shell_or_error(std::nullopt);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "Commands run in bash, and none was found: no bash on PATH or at /bin/bash. Install bash, and commands "
            "run from the next message on; or set ZELTO_SHELL to the full path of a bash and restart Zelto.");
}

TEST_F(ShellSearchTest, FindOnPath) {
  const std::string t = temp.str();
  struct Case {
    const char* name;
    std::string program;
    EnvPairs env;
    std::string resolved;
  } const cases[] = {
      {"a name with a slash is kept", "/no/such/prog", {{"PATH", path}}, "/no/such/prog"},
      {"a relative name with a slash is kept", "rel/bash", {{"PATH", path}}, "rel/bash"},
      {"the pair list's PATH", "bash", {{"PATH", path}}, found},
      {"the last PATH pair wins", "bash", {{"PATH", t + "/real"}, {"PATH", t + "/later"}}, t + "/later/bash"},
      {"names compare exactly", "zelto-no-such-program", {{"Path", t + "/real"}}, "zelto-no-such-program"},
      {"not found: unchanged", "bash", {{"PATH", "rel:" + t + "/plain:" + t + "/folder"}}, "bash"},
  };
  for (const auto& c : cases) EXPECT_EQ(find_on_path(c.program, c.env), c.resolved) << c.name;
}

TEST(LoginShellEnv, ConcurrentCallersShareOneEmptyList) {
  boost::asio::thread_pool pool(2);
  std::shared_ptr<const EnvPairs> first, second;
  boost::asio::co_spawn(pool, [&]() -> Task<void> { first = co_await login_shell_env(); }, boost::asio::detached);
  boost::asio::co_spawn(pool, [&]() -> Task<void> { second = co_await login_shell_env(); }, boost::asio::detached);
  // Waits for both coroutines, which write to the locals above by reference; the checks may read
  // them only after this.
  pool.join();
  ASSERT_TRUE(first);
  // Compares the pointers, so both callers must hold the very same list and not two equal ones.
  EXPECT_EQ(first, second);
  EXPECT_TRUE(first->empty());
}

}  // namespace
}  // namespace zelto::tools
