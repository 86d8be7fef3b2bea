// The fallback to bubblewrap as a kernel without Landlock scopes (such as
// Debian 12's) makes it happen: in a child of its own, a seccomp filter
// answers landlock_create_ruleset with ENOSYS, so the command's own start
// fails there as it would on such a kernel, and every command runs under
// bwrap instead. The filter is in place before the child starts anything,
// so each process it starts has it too.
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/landlock.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/src/tools/command_confinement.hpp"
#include "agent/src/tools/login_shell.hpp"
#include "agent/tests/support/confinement_escapes.hpp"
#include "agent/tests/support/confinement_probe.hpp"
#include "agent/tests/support/workspace_projects.hpp"
#include "base/tests/support/bash_child.hpp"
#include "base/tests/support/loopback_listener.hpp"
#include "base/tests/support/child_test_run.hpp"
#include "base/tests/support/temp_folder.hpp"
#include "base/tests/support/test_loop.hpp"
#include "runner/src/bots/local_review/confinement_support.hpp"

namespace zelto::local_review {
namespace {

namespace fs = std::filesystem;

// Makes this process, and all it starts, see a kernel without Landlock.
// Root may install the filter as it is; anyone else first gives up gaining
// privileges on exec.
void refuse_landlock_as_an_older_kernel() {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_landlock_create_ruleset, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog filter{static_cast<unsigned short>(program.size()), program.data()};
  if (::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) != 0) {
    ASSERT_EQ(errno, EACCES);
    ASSERT_EQ(::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
    ASSERT_EQ(::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter), 0);
  }
  errno = 0;
  ASSERT_EQ(::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION), -1);
  ASSERT_EQ(errno, ENOSYS);
}

process::SpawnOptions bash_running(std::string command, const fs::path& working_dir) {
  process::SpawnOptions options = testing::bash_options(std::move(command));
  options.working_dir = working_dir.string();
  return options;
}

// <tmp>/work/ws the working folder; <tmp>/secret hidden with
// <tmp>/secret/shown shown again; <tmp>/identity.json hidden.
ZELTO_CHILD_BODY(ConfinedCommandsUnderBubblewrap) {
  refuse_landlock_as_an_older_kernel();
  if (::testing::Test::HasFatalFailure()) return;
  testing::TempFolder temp;
  temp.write("work/ws/in.txt", "inside\n");
  temp.write("secret/master.key", "zelto-secret\n");
  temp.write("secret/shown/ok.txt", "shown\n");
  temp.write("identity.json", "zelto-identity\n");
  const fs::path workspace = temp.path() / "work" / "ws";
  testing::TestLoop loop;

  // The command's own start fails, as on the older kernel.
  process::SpawnOptions itself = bash_running("true", workspace);
  itself.confinement = tools::CommandConfinement{};
  EXPECT_FALSE(loop.run(process::spawn(std::move(itself))).ok());

  const testing::LoopbackListener listener = testing::listen_on_loopback();
  ASSERT_TRUE(listener.socket);

  const std::string probe = testing::confinement_probe(listener.port, "identity.json");
  const std::string bubblewrap = tools::find_on_path(tools::confinement_program, {});
  struct Case {
    bool writable;
    std::string inside;
  };
  for (const tools::BubblewrapMounts way :
       {tools::BubblewrapMounts::arranged_by_the_child, tools::BubblewrapMounts::made_by_bubblewrap})
  for (const Case& c : {Case{false, "write-inside-failed"}, Case{true, "write-inside-ok"}}) {
    SCOPED_TRACE(way == tools::BubblewrapMounts::arranged_by_the_child ? "arranged by the child" : "made by bubblewrap");
    tools::ConfinedStart confined;
    if (c.writable) confined.confinement.writable_folder = workspace.string();
    confined.confinement.hidden_folders = {(temp.path() / "secret").string()};
    confined.confinement.shown_folders = {(temp.path() / "secret" / "shown").string()};
    confined.confinement.hidden_files = {(temp.path() / "identity.json").string()};
    confined.bubblewrap = bubblewrap;
    Result<process::ChildProcess> child =
        way == tools::BubblewrapMounts::arranged_by_the_child
            ? loop.run(tools::spawn_confined(bash_running(probe, workspace), confined))
            : loop.run(process::spawn(
                  tools::under_bubblewrap(bash_running(probe, workspace), confined.confinement, bubblewrap, way)));
    ASSERT_TRUE(child.ok()) << child.error().full_text();
    const std::string output = testing::read_to_end(child->stdout_pipe().get());
    EXPECT_EQ(loop.run(child->wait()), (process::ExitStatus{0, std::nullopt})) << output;
    for (const std::string& line : {workspace.string(), std::string("inside"), std::string("null-ok"), c.inside,
                                    std::string("write-outside-failed"), std::string("write-tmp-failed"),
                                    std::string("secret-unreadable"), std::string("shown"),
                                    std::string("hidden-file-read"), std::string("connect-failed"),
                                    std::string("under-bwrap")}) {
      EXPECT_NE(output.find(line + "\n"), std::string::npos) << line << " in " << output;
    }
    EXPECT_EQ(output.find("zelto-secret"), std::string::npos) << output;
    EXPECT_EQ(output.find("zelto-identity"), std::string::npos) << output;
  }
  EXPECT_TRUE(fs::exists(workspace / "made.txt"));
  EXPECT_FALSE(fs::exists(temp.path() / "work" / "made.txt"));

  // Without bubblewrap the command does not run at all.
  tools::ConfinedStart without;
  EXPECT_FALSE(loop.run(tools::spawn_confined(bash_running("true", workspace), without)).ok());
}

// Under bubblewrap too, whether the child arranges the mounts before
// bubblewrap starts (where it may make namespaces) or bubblewrap makes
// them (where it is set-uid): no program listening on a
// socket file is reached for either verdict, a credential place made while
// the command runs stays unreadable, and a socketpair, a pipe and a
// workspace project's build and tests keep working.
ZELTO_CHILD_BODY(EscapesHeldUnderBubblewrap) {
  refuse_landlock_as_an_older_kernel();
  if (::testing::Test::HasFatalFailure()) return;
  testing::TempFolder temp;
  temp.write("work/ws/in.txt", "inside\n");
  temp.write("secret/master.key", "zelto-secret\n");
  const fs::path workspace = temp.path() / "work" / "ws";
  testing::TestLoop loop;
  testing::ConfinementEscapes escapes(temp);
  const std::string bubblewrap = tools::find_on_path(tools::confinement_program, {});
  // Each command also says how many entries bubblewrap was asked to bind
  // one by one (its first process has its words).
  const std::string tail = " 2>&1; grep -q bwrap /proc/1/comm && echo under-bwrap;"
                           " echo \"entry binds: $(tr '\\0' '\\n' </proc/1/cmdline | grep -c -x -e --ro-bind-try)\"";
  auto run = [&](const std::string& command, bool writable, tools::BubblewrapMounts way) {
    tools::ConfinedStart confined;
    if (writable) confined.confinement.writable_folder = workspace.string();
    confined.confinement.hidden_folders = {(temp.path() / "secret").string()};
    confined.confinement.hidden_files = {escapes.late_place()};
    confined.bubblewrap = bubblewrap;
    process::SpawnOptions options = bash_running(command + tail, workspace);
    // The start as it happens, the child arranging the mounts; or
    // bubblewrap made to make them, as where it is set-uid.
    Result<process::ChildProcess> child =
        way == tools::BubblewrapMounts::arranged_by_the_child
            ? loop.run(tools::spawn_confined(std::move(options), confined))
            : loop.run(process::spawn(tools::under_bubblewrap(std::move(options), confined.confinement, bubblewrap, way)));
    if (!child) return child.error().full_text();
    std::string output = testing::read_to_end(child->stdout_pipe().get());
    loop.run(child->wait());
    EXPECT_NE(output.find("under-bwrap"), std::string::npos) << output;
    if (way == tools::BubblewrapMounts::arranged_by_the_child)
      EXPECT_NE(output.find("entry binds: 0\n"), std::string::npos) << output;
    else
      EXPECT_EQ(output.find("entry binds: 0\n"), std::string::npos) << output;
    return output;
  };
  temp.write("kept.txt", "kept\n");
  fs::create_symlink("kept.txt", temp.path() / "link-to-kept");
  for (const tools::BubblewrapMounts way : {tools::BubblewrapMounts::arranged_by_the_child, tools::BubblewrapMounts::made_by_bubblewrap}) {
    SCOPED_TRACE(way == tools::BubblewrapMounts::arranged_by_the_child ? "arranged by the child" : "made by bubblewrap");
    for (const bool writable : {false, true})
      escapes.expect_held(writable, [&] { return run(testing::ConfinementEscapes::probe(), writable, way); });
    escapes.expect_nothing_reached();
    // The folder the late place would appear in still shows what it held,
    // its links included, takes nothing new, and keeps its cover even from
    // namespaces the command makes.
    const std::string view = run(
        "cat ../../kept.txt ../../link-to-kept; touch ../../new.txt && echo view-written; cat ../../secret/master.key;"
        " unshare -rm sh -c 'umount -l ../.. && echo cover-removed'; echo written > made-here.txt && cat made-here.txt",
        true, way);
    EXPECT_NE(view.find("kept\nkept\n"), std::string::npos) << view;
    EXPECT_EQ(view.find("view-written"), std::string::npos) << view;
    EXPECT_EQ(view.find("zelto-secret"), std::string::npos) << view;
    EXPECT_EQ(view.find("cover-removed"), std::string::npos) << view;
    EXPECT_NE(view.find("\nwritten\n"), std::string::npos) << view;
    EXPECT_FALSE(fs::exists(temp.path() / "new.txt"));
    EXPECT_TRUE(fs::exists(workspace / "made-here.txt"));
    fs::remove(workspace / "made-here.txt");
  }
  for (const testing::WorkspaceProject& project : testing::write_workspace_projects(workspace)) {
    const std::string output =
        run("(" + project.command + ") 2>&1 | tail -n 40", true, tools::BubblewrapMounts::arranged_by_the_child);
    EXPECT_NE(output.find(project.passed), std::string::npos) << project.name << ": " << output;
  }
}

// The probe as doctor runs it, with this process's PATH; what it should
// find is in ZELTO_EXPECTED_CONFINEMENT ("bubblewrap" or "none").
ZELTO_CHILD_BODY(ProbeUnderAnOlderKernel) {
  refuse_landlock_as_an_older_kernel();
  if (::testing::Test::HasFatalFailure()) return;
  const char* expected_name = std::getenv("ZELTO_EXPECTED_CONFINEMENT");
  ASSERT_NE(expected_name, nullptr);
  const ConfinementMechanism expected = std::string_view(expected_name) == "bubblewrap"
                                            ? ConfinementMechanism::bubblewrap
                                            : ConfinementMechanism::none;
  testing::TestLoop loop;
  EXPECT_EQ(confinement_text(loop.run(probe_command_confinement())), confinement_text(expected));
}

bool bubblewrap_starts() {
  const std::string bubblewrap = tools::find_on_path(tools::confinement_program, {});
  if (bubblewrap.find('/') == std::string::npos) return false;
  process::SpawnOptions options;
  options.program = "/bin/true";
  options.working_dir = "/";
  Result<process::ChildProcess> child = process::spawn_blocking(
      tools::under_bubblewrap(options, {}, bubblewrap, tools::BubblewrapMounts::made_by_bubblewrap));
  return child && testing::wait_for_child(*child) == process::ExitStatus{0, std::nullopt};
}

TEST(ConfinementFallback, CommandsRunUnderBubblewrapWhereLandlockIsMissing) {
  if (!bubblewrap_starts()) GTEST_SKIP() << "bwrap cannot start here";
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body("ConfinedCommandsUnderBubblewrap")));
}

TEST(ConfinementFallback, NoSocketFileNoLatePlaceAndBuildsStillWorkUnderBubblewrap) {
  if (!bubblewrap_starts()) GTEST_SKIP() << "bwrap cannot start here";
  if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no python3 here";
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body("EscapesHeldUnderBubblewrap")));
}

TEST(ConfinementFallback, DoctorSaysBubblewrapThenAndNoneWithoutIt) {
  if (!bubblewrap_starts()) GTEST_SKIP() << "bwrap cannot start here";
  EXPECT_TRUE(testing::exited_cleanly(
      testing::run_child_body("ProbeUnderAnOlderKernel", {"ZELTO_EXPECTED_CONFINEMENT=bubblewrap"})));
  // A PATH with `true` but no bwrap.
  testing::TempFolder bin;
  fs::create_symlink("/bin/true", bin.path() / "true");
  EXPECT_TRUE(testing::exited_cleanly(testing::run_child_body(
      "ProbeUnderAnOlderKernel", {"PATH=" + bin.path().string(), "ZELTO_EXPECTED_CONFINEMENT=none"})));
}

}  // namespace
}  // namespace zelto::local_review
