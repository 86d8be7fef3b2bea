#include "base/src/process/open_in_browser.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "base/tests/support/scoped_env.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::process {
namespace {

std::string read_all(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fake opener writes its arguments, each ended by a NUL byte, then runs
// the rest of its script.
std::string fake_opener(const testing::TempFolder& folder, std::string_view then) {
  return "#!/bin/sh\nprintf '%s\\0' \"$@\" > '" + folder.str() + "/argv'\n" + std::string(then) + "\n";
}

TEST(OpenUrlInBrowser, TheUrlIsOneUntouchedArgumentAndTheVerdictIsTheOpeners) {
  const std::string url = "https://example.test/a?x=1&y=2;z=$(x)'\"` ~";
  struct Case {
    std::string name;
    std::string then;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"exits with 0", "exit 0", ""},
      {"exits with 3", "exit 3", "Cannot open the browser: xdg-open exited with status 3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder folder;
    folder.write("bin/xdg-open", fake_opener(folder, c.then), true);
    const testing::ScopedEnv path("PATH", folder.str() + "/bin");
    const Status opened = open_url_in_browser(url);
    EXPECT_EQ(opened.ok() ? "" : opened.error().message(), c.error);
    EXPECT_EQ(read_all(folder.path() / "argv"), url + std::string(1, '\0'));
  }
}

TEST(OpenUrlInBrowser, WithoutAnOpenerOnThePathTheSystemSaysWhy) {
  testing::TempFolder folder;
  const testing::ScopedEnv path("PATH", folder.str());
  const Status opened = open_url_in_browser("https://example.test");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().message(), "Cannot open the browser: No such file or directory");
}

// An opener that keeps running (it started the browser in the foreground)
// has the URL: the call succeeds after the verdict limit and leaves it be.
TEST(OpenUrlInBrowser, AnOpenerStillRunningCountsAsOpened) {
  testing::TempFolder folder;
  folder.write("bin/xdg-open", fake_opener(folder, "echo $$ > '" + folder.str() + "/pid'\nexec /bin/sleep 60"), true);
  const testing::ScopedEnv path("PATH", folder.str() + "/bin");
  EXPECT_TRUE(open_url_in_browser("https://example.test").ok());
  const std::string pid = read_all(folder.path() / "pid");
  ASSERT_FALSE(pid.empty());
  // Its own process group, so that ending this one's leaves it running.
  EXPECT_EQ(::getpgid(std::stoi(pid)), std::stoi(pid));
  EXPECT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
}

}  // namespace
}  // namespace zelto::process
