// Finding the bash that runs bots' commands, resolving a program on PATH,
// and the login-shell environment added to child processes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/process/environment.hpp"

namespace zelto::tools {

using process::EnvPairs;

// Commands need bash; tells the user both ways out.
inline constexpr std::string_view kNoShellMessage =
    "Commands run in bash, and none was found: no bash on PATH or at /bin/bash. Install bash, and commands run "
    "from the next message on; or set ZELTO_SHELL to the full path of a bash and restart Zelto.";

// What the shell search reads.
struct ShellSearch {
  std::optional<std::string> zelto_shell;  // ZELTO_SHELL, raw bytes
  std::optional<std::string> path;         // PATH
  std::string fallback = "/bin/bash";

  // The values of this process's environment.
  static ShellSearch from_environment();
};

// The shell: ZELTO_SHELL exactly as written when it is set, valid UTF-8
// and not empty (not checked on disk); else the first absolute PATH entry
// holding an executable regular `bash`; else the fallback when executable;
// else none. Reads the file system on every call and keeps nothing.
std::optional<std::string> find_git_bash(const ShellSearch& search);
std::optional<std::string> find_git_bash();

// The shell text, or the no-shell failure.
Result<std::string> shell_or_error(const std::optional<std::string>& shell);

// The file a program name stands for: a name holding "/" comes back
// unchanged without touching the file system; otherwise the first absolute
// PATH entry holding it as an executable regular file. PATH is the last pair
// named exactly "PATH" in `env`, else this process's. Nothing found: the
// program unchanged.
std::string find_on_path(std::string_view program, const EnvPairs& env);

// The process-wide login-shell environment: computed once, on first use,
// and shared read-only afterwards. It captures nothing, so it is empty.
Task<std::shared_ptr<const EnvPairs>> login_shell_env();

// The serve-start task that computes the login-shell environment ahead of
// the first command and the first MCP server.
Task<void> warm_login_shell();

}  // namespace zelto::tools
