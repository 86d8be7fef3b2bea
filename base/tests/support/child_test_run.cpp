/*
 * Starts this test binary again to run one registered body in a new process. Registration fills a
 * map before main; in the parent, run_child_body and start_child_body both go through
 * spawn_child_body, which passes `--child NAME`. In the child, run_tests_or_child looks that name
 * up in its own copy of the map and makes the body the one test that runs. The two processes share
 * no memory, so a body gets its input through environment variables and answers through its exit
 * status or output.
 */
#include "base/tests/support/child_test_run.hpp"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

namespace zelto::testing {
namespace {

// A function-local static, built on first use, because registrations run during static
// initialisation, whose order across source files is not fixed. std::less<> lets find take a
// string_view.
std::map<std::string, ChildBody, std::less<>>& child_bodies() {
  static std::map<std::string, ChildBody, std::less<>> bodies;
  return bodies;
}

class ChildTest : public ::testing::Test {
 public:
  explicit ChildTest(ChildBody body) : body_(body) {}
  void TestBody() override { body_(); }

 private:
  ChildBody body_;
};

}  // namespace

bool register_child_body(const char* name, ChildBody body) {
  // emplace keeps the first body when a name is registered twice.
  child_bodies().emplace(name, body);
  return true;
}

namespace {

// This process's environment with `variables` in place of the same names.
std::vector<std::string> child_environment(const std::vector<std::string>& variables) {
  std::vector<std::string> environment;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    // The prefix keeps its "=", so "PATH=/x" replaces "PATH=/bin" but leaves "PATH_INFO=1" alone.
    const std::string_view prefix = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& variable : variables) replaced = replaced || variable.starts_with(prefix);
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), variables.begin(), variables.end());
  return environment;
}

pid_t spawn_child_body(std::string_view name, const std::vector<std::string>& variables,
                       const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> environment = child_environment(variables);
  // posix_spawn takes a null-ended array of char*. These point into `environment`, which must stay
  // unchanged until the call returns.
  std::vector<char*> pointers;
  for (std::string& entry : environment) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string flag = "--child";
  std::string body(name);
  char* arguments[] = {program.data(), flag.data(), body.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), actions, nullptr, arguments, pointers.data()) != 0) return -1;
  return child;
}

}  // namespace

ChildExit run_child_body(std::string_view name, const std::vector<std::string>& variables) {
  ChildExit exit;
  const pid_t child = spawn_child_body(name, variables, nullptr);
  if (child < 0) return exit;
  exit.pid = child;
  if (::waitpid(child, &exit.status, 0) != child) exit.status = -1;
  return exit;
}

StartedChild start_child_body(std::string_view name, const std::vector<std::string>& variables) {
  int pipe[2];
  // Both ends close on exec; the child keeps only the copy that dup2 makes as descriptor 1, since
  // dup2 clears that flag.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  process::UniqueFd read_end(pipe[0]), write_end(pipe[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  const pid_t child = spawn_child_body(name, variables, &actions);
  ::posix_spawn_file_actions_destroy(&actions);
  if (child < 0) return {};
  return {child, std::move(read_end)};
}

rlim_t open_file_limit_leaving(int spare) {
  int fd = 0;
  // Passes over `spare` free numbers and stops at the next free one. With 0, 1, 2 and 4 open and
  // `spare` 2, it counts 3 and 5 and returns 6: a limit of 6 allows numbers up to 5.
  for (int free_seen = 0;; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (free_seen == spare) break;
    ++free_seen;
  }
  return static_cast<rlim_t>(fd);
}

void drop_root_privileges() {
  if (::geteuid() != 0) return;
  constexpr uid_t nobody = 65534;
  // Groups go first: after setuid the process no longer has the right to change them. A failed
  // ASSERT returns from this function only, so the calling body goes on.
  ASSERT_EQ(::setgroups(0, nullptr), 0);
  ASSERT_EQ(::setgid(nobody), 0);
  ASSERT_EQ(::setuid(nobody), 0);
}

bool exited_cleanly(const ChildExit& exit) { return exit.status >= 0 && WIFEXITED(exit.status) && WEXITSTATUS(exit.status) == 0; }

int run_tests_or_child(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Checked after InitGoogleTest, which takes the flags it knows out of argv and lowers argc to
  // match.
  if (argc == 3 && std::string_view(argv[1]) == "--child") {
    const auto found = child_bodies().find(std::string_view(argv[2]));
    if (found == child_bodies().end()) {
      std::fprintf(stderr, "no child body %s\n", argv[2]);
      return 2;
    }
    const ChildBody body = found->second;
    ::testing::RegisterTest("Child", argv[2], nullptr, nullptr, __FILE__, __LINE__,
                            [body]() -> ::testing::Test* { return new ChildTest(body); });
    ::testing::GTEST_FLAG(filter) = std::string("Child.") + argv[2];
    // The body is this process's one test: a sharded run's variables, which
    // it inherits, would leave it to one shard and run nothing in the others.
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
    return RUN_ALL_TESTS();
  }
  return RUN_ALL_TESTS();
}

}  // namespace zelto::testing
