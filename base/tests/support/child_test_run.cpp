#include "base/tests/support/child_test_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

extern char** environ;

namespace zelto::testing {
namespace {

// This process's environment with `variables` in place of the same names.
std::vector<std::string> child_environment(const std::vector<std::string>& variables) {
  std::vector<std::string> environment;
  for (char** at = environ; *at != nullptr; ++at) {
    const std::string_view entry(*at);
    const std::string_view name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& variable : variables) replaced = replaced || variable.starts_with(name);
    if (!replaced) environment.emplace_back(entry);
  }
  environment.insert(environment.end(), variables.begin(), variables.end());
  return environment;
}

pid_t spawn_test(std::string_view test_name, const std::vector<std::string>& variables,
                 const posix_spawn_file_actions_t* actions) {
  std::vector<std::string> environment = child_environment(variables);
  std::vector<char*> pointers;
  for (std::string& entry : environment) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string filter = "--gtest_filter=" + std::string(test_name);
  char* arguments[] = {program.data(), filter.data(), nullptr};
  pid_t child = 0;
  if (::posix_spawn(&child, program.c_str(), actions, nullptr, arguments, pointers.data()) != 0) return -1;
  return child;
}

}  // namespace

int run_test_in_child(std::string_view test_name, const std::vector<std::string>& variables) {
  const pid_t child = spawn_test(test_name, variables, nullptr);
  if (child < 0) return -1;
  int status = 0;
  if (::waitpid(child, &status, 0) != child) return -1;
  return status;
}

StartedTest start_test_in_child(std::string_view test_name, const std::vector<std::string>& variables) {
  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return {};
  process::UniqueFd read_end(pipe[0]), write_end(pipe[1]);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  ::posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
  const pid_t child = spawn_test(test_name, variables, &actions);
  ::posix_spawn_file_actions_destroy(&actions);
  if (child < 0) return {};
  return {child, std::move(read_end)};
}

}  // namespace zelto::testing
