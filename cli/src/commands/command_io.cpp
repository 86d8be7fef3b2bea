/*
 * Wires a `CommandIo` to the running process: `out` flushes after each text so it appears at once,
 * and `route` keeps its default value.
 */
#include "cli/src/commands/command_io.hpp"

#include <cstdio>

#include "cli/src/commands/read_api_key.hpp"

namespace zelto::commands {

CommandIo standard_command_io() {
  CommandIo io;
  io.out = [](std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  io.read_api_key = [] { return read_api_key(); };
  io.sync = &request_client::relay_sync_supervisor();
  return io;
}

}  // namespace zelto::commands
