/*
 * Runs a command with its input and standard error redirected to scratch files, leaving the pipe
 * for standard output alone. Input from a file cannot deadlock against output that is still
 * unread, as two pipes could.
 */
#include "base/tests/support/shell_command.hpp"

#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "base/tests/support/temp_folder.hpp"

namespace zelto::testing {

std::string shell_quote(std::string_view text) {
  std::string quoted = "'";
  for (char c : text) {
    // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
    // quote added and the string reopened: it's becomes 'it'\''s'.
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += '\'';
  return quoted;
}

Result<std::string> run_shell_command(std::string_view command, std::string_view input,
                                      std::initializer_list<int> accepted_codes) {
  TempFolder scratch;
  const auto input_path = scratch.write("stdin", input);
  const auto error_path = scratch.path() / "stderr";
  // The braces make the redirections cover the whole command; in `a; b` they would otherwise apply
  // to `b` alone.
  std::string line = "{ ";
  line.append(command);
  line.append("; } <");
  line.append(shell_quote(input_path.string()));
  line.append(" 2>");
  line.append(shell_quote(error_path.string()));
  FILE* pipe = ::popen(line.c_str(), "r");
  if (pipe == nullptr) return fail("cannot start /bin/sh");
  std::string output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  const int status = ::pclose(pipe);
  // A command killed by a signal has no exit code, and -1 keeps it from passing as 0.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code != 0 && std::find(accepted_codes.begin(), accepted_codes.end(), code) == accepted_codes.end()) {
    std::ifstream error(error_path, std::ios::binary);
    std::string message = "`";
    message.append(command);
    message.append("` failed (status ");
    message.append(std::to_string(status));
    message.append("): ");
    message.append(std::istreambuf_iterator<char>(error), std::istreambuf_iterator<char>());
    return fail(std::move(message));
  }
  return output;
}

}  // namespace zelto::testing
