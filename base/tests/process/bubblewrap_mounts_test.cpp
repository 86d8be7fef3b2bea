/*
 * Runs a shell command inside the mounts and compares its whole output with the expected text,
 * while a thread changes the same folders from outside. The two sides take turns through marker
 * files in the writable folder: the command makes ws/waiting once it has listed the folders, and
 * the thread answers with ws/go after making the late files.
 */
#include "base/src/process/bubblewrap_mounts.hpp"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/src/process/child_process.hpp"
#include "base/tests/support/bash_child.hpp"
#include "base/tests/support/shell_command.hpp"
#include "base/tests/support/temp_folder.hpp"

namespace zelto::process {
namespace {

namespace fs = std::filesystem;
using testing::shell_quote;

// The attempt is made in a forked child, because unshare would move the calling process itself
// into the new namespaces. A failed fork also counts as no.
bool user_namespaces_here() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The mounts as the child arranges them for bubblewrap, seen by a command
// run in them directly. <tmp>/home holds a file, a folder, a link, the
// writable folder ws and .local/share (on the way to the missing
// keyrings); ~/.aws and ~/.local/share/keyrings are missing when the
// command starts and made, with a new file beside them, once it waits.
TEST(BubblewrapMounts, TheFoldersAroundMissingPlacesShowOnlyWhatTheyHeldAndTheRestIsReadOnly) {
  if (!user_namespaces_here()) GTEST_SKIP() << "no user namespaces here";
  testing::TempFolder temp;
  const fs::path home = temp.path() / "home";
  temp.write("home/a.txt", "zelto-a\n");
  temp.write("home/d/in.txt", "zelto-in\n");
  temp.write("home/.local/share/other.txt", "zelto-other\n");
  temp.write("home/ws/in-ws.txt", "zelto-ws\n");
  fs::create_symlink("a.txt", home / "l");
  Confinement confinement;
  confinement.writable_folder = (home / "ws").string();
  // One missing folder lies directly in home and the other deeper, so the folders around both are
  // put to the test.
  confinement.hidden_folders = {(home / ".aws").string(), (home / ".local" / "share" / "keyrings").string()};
  confinement.hidden_files = {(home / ".netrc").string()};

  // The wait for ws/go ends after about 20 seconds (2000 times 0.01). The single cat of the late
  // files fails if one of them can't be read, but would still print those it can, so a single
  // leaked file shows up in the output.
  SpawnOptions options = testing::bash_options(
      "cat a.txt d/in.txt l .local/share/other.txt ws/in-ws.txt; LC_ALL=C ls -A; LC_ALL=C ls -A .local/share; touch ws/waiting;"
      " for i in $(seq 2000); do [ -e ws/go ] && break; sleep 0.01; done;"
      " cat .aws/credentials .local/share/keyrings/login .netrc later.txt 2>/dev/null || echo late-unread;"
      " cat ws/from-outside.txt; echo made > ws/made.txt; touch d/new.txt 2>/dev/null || echo outside-read-only");
  options.working_dir = home.string();
  options.mounts_for_bubblewrap = confinement;
  Result<ChildProcess> child = spawn_blocking(options);
  // This must come before the thread starts: leaving the test with an unjoined thread would end
  // the process.
  ASSERT_TRUE(child.ok()) << child.error().full_text();
  std::thread maker([&] {
    // The limit of about 100 seconds keeps the join below from hanging if the command never gets
    // that far.
    for (int i = 0; i < 10000 && !fs::exists(home / "ws" / "waiting"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    temp.write("home/.aws/credentials", "zelto-aws\n");
    temp.write("home/.local/share/keyrings/login", "zelto-keyring\n");
    temp.write("home/.netrc", "zelto-netrc\n");
    temp.write("home/later.txt", "zelto-later\n");
    temp.write("home/ws/from-outside.txt", "zelto-from-outside\n");
    // Made last, so that the other files exist when the command goes on.
    temp.write("home/ws/go", "");
  });
  const std::string out = testing::read_to_end(child->stdout_pipe().get());
  maker.join();
  EXPECT_EQ(testing::wait_for_child(*child), (ExitStatus{0, std::nullopt})) << out;
  EXPECT_EQ(out,
            "zelto-a\nzelto-in\nzelto-a\nzelto-other\nzelto-ws\n"
            ".local\na.txt\nd\nl\nws\n"
            "other.txt\n"
            "late-unread\nzelto-from-outside\noutside-read-only\n");
  // The command's file is looked for from outside, which shows that its write reached the real
  // folder.
  EXPECT_TRUE(fs::exists(home / "ws" / "made.txt"));
}

}  // namespace
}  // namespace zelto::process
