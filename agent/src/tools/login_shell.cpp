/*
 * Picks the bash that runs commands and resolves program names to files. Both lookups walk PATH
 * through one helper, which takes only absolute entries, so what it finds does not depend on the
 * current folder. The shell lookup works on a ShellSearch value, and shell_or_error turns its
 * empty result into a failure. The login-shell environment is one shared empty set, which the
 * warm-up task merely asks for early.
 */
#include "agent/src/tools/login_shell.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include "base/src/json/scalar_text.hpp"
#include "agent/src/files/utf8_lossy.hpp"

namespace zelto::tools {
namespace {

bool is_executable_file(const std::string& path) {
  // A folder can pass the X_OK test too, so S_ISREG is what rejects it. stat follows links, so a
  // link to an executable file counts.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The first absolute PATH entry holding `name` as an executable file.
std::optional<std::string> search_path(std::string_view path, std::string_view name) {
  std::size_t start = 0;
  // For "/a:/b" (size 5) start goes 0, 3, 6, and 6 ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view entry = path.substr(start, end - start);
    if (!entry.empty() && entry.front() == '/') {
      std::string candidate(entry);
      if (candidate.back() != '/') candidate += '/';
      candidate += name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

ShellSearch ShellSearch::from_environment() {
  ShellSearch search;
  search.zelto_shell = process::environment_variable("ZELTO_SHELL");
  search.path = process::environment_variable("PATH");
  return search;
}

std::optional<std::string> find_git_bash(const ShellSearch& search) {
  if (search.zelto_shell && !search.zelto_shell->empty() && json::is_valid_utf8(*search.zelto_shell))
    return search.zelto_shell;
  if (search.path) {
    if (auto found = search_path(*search.path, "bash")) return decode_utf8_lossy(*found);
  }
  if (is_executable_file(search.fallback)) return search.fallback;
  return std::nullopt;
}

std::optional<std::string> find_git_bash() { return find_git_bash(ShellSearch::from_environment()); }

Result<std::string> shell_or_error(const std::optional<std::string>& shell) {
  if (!shell) return fail(std::string(kNoShellMessage));
  return *shell;
}

std::string find_on_path(std::string_view program, const EnvPairs& env) {
  if (program.find('/') != std::string_view::npos) return std::string(program);
  std::optional<std::string> path;
  for (const auto& [name, value] : env) {
    // No break here: a later PATH pair replaces an earlier one.
    if (name == "PATH") path = value;
  }
  // A PATH pair with an empty value still counts as set, so this process's PATH is not consulted
  // then.
  if (!path) path = process::environment_variable("PATH");
  if (!path || program.empty()) return std::string(program);
  return search_path(*path, program).value_or(std::string(program));
}

Task<std::shared_ptr<const EnvPairs>> login_shell_env() {
  // A once-only cell: the first caller computes it, concurrent first
  // callers wait for that computation, later ones read it at once.
  static const std::shared_ptr<const EnvPairs> env = std::make_shared<const EnvPairs>();
  co_return env;
}

Task<void> warm_login_shell() { co_await login_shell_env(); }

}  // namespace zelto::tools
