#include "base/src/process/read_rules_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/src/process/confine_self.hpp"
#include "base/src/process/confinement_paths.hpp"
#include "base/src/process/read_rules.hpp"
#include "base/tests/support/confined_child.hpp"
#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::process {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;

// <tmp>/home with a file, a folder and .netrc, its .aws and .token missing
// (late places): the home is listed entry by entry.
class ReadRulesCacheTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::children_confine_themselves() || landlock_scopes_missing() != 0) GTEST_SKIP() << "this kernel lets no child confine itself (user namespaces, Landlock 6)";
    temp.write("home/a.txt", "zelto-a\n");
    temp.write("home/sub/b.txt", "zelto-b\n");
    temp.write("home/.netrc", "zelto-netrc\n");
    temp.write("home/data/secret.txt", "zelto-data\n");
    temp.write("home/data/shown/note.txt", "zelto-note\n");
  }

  Confinement confinement() const {
    Confinement c;
    c.writable_folder = (temp.path() / "home" / "sub").string();
    c.hidden_folders = {home(".aws"), home("data")};
    c.shown_folders = {home("data/shown")};
    c.hidden_files = {home(".netrc"), home(".token")};
    return c;
  }

  std::string home(std::string_view name) const { return (temp.path() / "home" / name).string(); }

  // Moves the home's modification time a second on, so that a change made
  // within the file system's clock tick of the rules' listing shows.
  void mark_home_changed() const {
    struct stat status {};
    ASSERT_EQ(::stat(home("").c_str(), &status), 0);
    timespec times[2] = {status.st_atim, status.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, home("").c_str(), times, 0), 0);
  }

  std::string run_confined(const std::string& command) const {
    return testing::run_confined(command, confinement(), home("sub"));
  }

  testing::TempFolder temp;
};

// Rules serve again while nothing they listed changed (tried a few times:
// other programs change the shared temporary folder on the way), and are
// made again once an entry comes or a late place appears.
TEST_F(ReadRulesCacheTest, KeptRulesServeUntilAListedFolderOrALatePlaceChanges) {
  ReadRulesCache cache(std::chrono::nanoseconds(0));
  const std::shared_ptr<const ReadRules> first = cache.rules_for(confinement());
  ASSERT_TRUE(first);
  EXPECT_EQ(first->late, (std::vector<std::string>{home(".aws"), home(".token")}));
  bool kept = false;
  for (int attempt = 0; attempt < 100 && !kept; ++attempt) {
    const std::shared_ptr<const ReadRules> earlier = cache.rules_for(confinement());
    kept = earlier == cache.rules_for(confinement());
  }
  EXPECT_TRUE(kept);

  const std::shared_ptr<const ReadRules> before = cache.rules_for(confinement());
  temp.write("home/c.txt", "zelto-c\n");
  mark_home_changed();
  const std::shared_ptr<const ReadRules> after = cache.rules_for(confinement());
  ASSERT_TRUE(after);
  EXPECT_NE(after, before);
  EXPECT_FALSE(still_as_listed(*before));
  // The home as it is now, whatever the shared temporary folder above it did meanwhile.
  struct stat now {};
  ASSERT_EQ(::stat(home("").c_str(), &now), 0);
  const auto listed_home = std::find_if(after->listed.begin(), after->listed.end(), [&](const ListedFolder& folder) {
    return folder.inode == now.st_ino && folder.device == now.st_dev;
  });
  ASSERT_NE(listed_home, after->listed.end());
  EXPECT_EQ(listed_home->modified.tv_sec, now.st_mtim.tv_sec);
  EXPECT_EQ(listed_home->modified.tv_nsec, now.st_mtim.tv_nsec);

  temp.write("home/.token", "zelto-token\n");
  const std::shared_ptr<const ReadRules> token_made = cache.rules_for(confinement());
  ASSERT_TRUE(token_made);
  EXPECT_EQ(token_made->late, (std::vector<std::string>{home(".aws")}));

  fs::create_directories(home(".aws"));
  EXPECT_FALSE(cache.rules_for(confinement())) << "nothing left to keep out";
}

// The lookup a start makes on its own thread finds kept rules and nothing
// else: it never builds them, so it answers nothing until rules_for() has,
// and nothing again once a listed folder changed; where nothing is late it
// says no rules are wanted.
TEST_F(ReadRulesCacheTest, KeptRulesAreFoundWithoutBuildingOnlyWhileTheyHold) {
  ReadRulesCache cache(std::chrono::nanoseconds(0));
  EXPECT_FALSE(cache.kept_for(confinement()).has_value());
  EXPECT_FALSE(cache.kept_for(confinement()).has_value()) << "the lookup built rules";
  bool found = false;
  for (int attempt = 0; attempt < 100 && !found; ++attempt) {
    const std::shared_ptr<const ReadRules> built = cache.rules_for(confinement());
    ASSERT_TRUE(built);
    const std::optional<std::shared_ptr<const ReadRules>> kept = cache.kept_for(confinement());
    found = kept.has_value() && *kept == built;
  }
  EXPECT_TRUE(found);

  temp.write("home/c.txt", "zelto-c\n");
  mark_home_changed();
  EXPECT_FALSE(cache.kept_for(confinement()).has_value());

  temp.write("home/.token", "zelto-token\n");
  fs::create_directories(home(".aws"));
  const std::optional<std::shared_ptr<const ReadRules>> none = cache.kept_for(confinement());
  ASSERT_TRUE(none.has_value()) << "nothing left to keep out needs no building";
  EXPECT_FALSE(*none);
}

// Through the process's own rules, kept from one confined start to the
// next: what the user makes between two starts reads in the second, what
// appears at a late place while a command runs never does.
TEST_F(ReadRulesCacheTest, ConfinedStartsReadWhatCameBetweenThemAndNoLatePlace) {
  // Long enough for the folders just made to count as settled, so that the
  // rules are kept, unless the shared temporary folder changes meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The folder shown inside a hidden one reads through the mounts over it.
  const std::string cat_all = "cat " + shell_quote(home("a.txt")) + " " + shell_quote(home("sub/b.txt")) + " " +
                              shell_quote(home("data/shown/note.txt")) + " && echo end; cat " +
                              shell_quote(home(".netrc")) + " " + shell_quote(home("data/secret.txt")) +
                              " 2>/dev/null";
  EXPECT_EQ(run_confined(cat_all), "zelto-a\nzelto-b\nzelto-note\nend\n");
  EXPECT_EQ(run_confined(cat_all), "zelto-a\nzelto-b\nzelto-note\nend\n");

  temp.write("home/c.txt", "zelto-c\n");
  mark_home_changed();
  EXPECT_EQ(run_confined("cat " + shell_quote(home("c.txt"))), "zelto-c\n");

  // Made outside once the command waits, so it was missing at its start.
  std::thread maker([&] {
    for (int i = 0; i < 10000 && !fs::exists(home("sub/waiting")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    temp.write("home/.token", "zelto-token\n");
    temp.write("home/.aws/credentials", "zelto-aws\n");
    temp.write("home/sub/go", "");
  });
  const std::string out =
      run_confined("touch waiting; for i in $(seq 2000); do [ -e go ] && break; sleep 0.05; done; cat " +
                   shell_quote(home(".token")) + " " + shell_quote(home(".aws/credentials")) + " 2>&1; echo end");
  maker.join();
  EXPECT_EQ(out.find("zelto-token"), std::string::npos) << out;
  EXPECT_EQ(out.find("zelto-aws"), std::string::npos) << out;
  EXPECT_NE(out.find("end"), std::string::npos) << out;
}

// Rules built ahead for other late places than the child finds (a place
// went between the two) are not what the child confines itself with: here
// they would allow the folder the place is gone from whole.
TEST_F(ReadRulesCacheTest, RulesBuiltForOtherLatePlacesAreNotUsed) {
  Confinement c = confinement();
  c.hidden_folders.push_back(home("sub/cred"));
  fs::create_directories(home("sub/cred"));
  ReadRules ahead;
  ahead.late = late_places(c, covered_folders(c));
  ASSERT_EQ(ahead.late, (std::vector<std::string>{home(".aws"), home(".token")}));
  ASSERT_EQ(build_read_rules(ahead), 0);
  fs::remove(home("sub/cred"));

  int confined[2], made[2], read[2];
  ASSERT_EQ(::pipe(confined), 0);
  ASSERT_EQ(::pipe(made), 0);
  ASSERT_EQ(::pipe(read), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    UniqueFd mounts;
    char result = confine_self(c, mounts, ReadRulesAhead{ahead.ruleset.get(), &ahead.late}) == 0 ? 'c' : 'e';
    [[maybe_unused]] auto n = ::write(confined[1], &result, 1);
    char go = 0;
    n = ::read(made[0], &go, 1);
    UniqueFd secret(::open(home("sub/cred/secret").c_str(), O_RDONLY | O_CLOEXEC));
    result = secret ? 'r' : 'n';
    n = ::write(read[1], &result, 1);
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char result = 0;
  ASSERT_EQ(::read(confined[0], &result, 1), 1);
  EXPECT_EQ(result, 'c');
  temp.write("home/sub/cred/secret", "zelto-cred\n");
  ASSERT_EQ(::write(made[1], "g", 1), 1);
  ASSERT_EQ(::read(read[0], &result, 1), 1);
  EXPECT_EQ(result, 'n') << "a credential place gone before the start was read once it came back";
  ::waitpid(child, nullptr, 0);
  for (int fd : {confined[0], confined[1], made[0], made[1], read[0], read[1]}) ::close(fd);
}

}  // namespace
}  // namespace zelto::process
