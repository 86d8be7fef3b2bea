// What a one-shot command body reaches outside the App: its standard
// output, the API-key reader, where its local API requests go and the
// brief relay sync after a change made in this process. Tests replace each.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"
#include "cli/src/request_client/call_local_api.hpp"

namespace zelto::commands {

using WriteText = std::function<void(std::string_view)>;

struct CommandIo {
  // Standard output; a failed write shows when the program flushes it.
  WriteText out;
  std::function<Result<std::string>()> read_api_key;
  request_client::LocalApiRoute route;
  request_client::BriefSyncSupervisor* sync = nullptr;
};

// The process's standard output, read_api_key on its standard input, the
// standard methods, and the sync of this build.
CommandIo standard_command_io();

}  // namespace zelto::commands
