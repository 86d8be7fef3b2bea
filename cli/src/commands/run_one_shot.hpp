// The bodies of the one-shot commands that read this Device's App or hand
// a change to the running serve: status, doctor, provider, chats,
// marketplace and models.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "base/src/base/result.hpp"
#include "cli/src/command_line/cli.hpp"
#include "cli/src/commands/command_io.hpp"

namespace zelto {
class Runtime;
}

namespace zelto::app {
class App;
}

namespace zelto::commands {

// Whether the command only reads this process's App and runs on the calling
// thread, with no task on the runtime (status, identity show, chats list,
// provider list).
bool runs_on_calling_thread(const cli::Command& command);

// Runs the command to its end, its tasks on the runtime `runtime` gives
// (asked only by a command that has tasks to run); nullopt when the command
// is not one of these.
std::optional<Status> run_one_shot_command(const cli::Command& command, std::shared_ptr<app::App> app, CommandIo io,
                                           const std::function<Runtime&()>& runtime);

}  // namespace zelto::commands
