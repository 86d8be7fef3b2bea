// The zelto program's entry.
#include <csignal>

#include "base/src/base/freed_memory.hpp"
#include "cli/src/entry/async_runtime.hpp"
#include "cli/src/entry/run_cli_main.hpp"
#include "cli/src/entry/standard_streams.hpp"

int main(int argc, char** argv) {
  zelto::keep_freed_memory_for_reuse();
  zelto::cli::fill_closed_standard_streams();
  // A closed standard output is then a failed write, seen once the command's
  // work is done and its data saved, rather than a signal in the middle.
  std::signal(SIGPIPE, SIG_IGN);
  int code = 0;
  {
    // Shut down (its workers joined, the tasks still waiting dropped) once
    // the main task has ended, before the process does.
    zelto::cli::AsyncRuntime runtime;
    code = zelto::cli::run_cli_main(std::vector<std::string>(argv + 1, argv + argc), runtime);
  }
  if (code == zelto::cli::reader_gone_code) zelto::cli::end_by_closed_pipe();
  return code;
}
