// `zelto pair`: without a pairing string this Device offers a pairing and
// waits for the other Device; with one it joins the identity that string
// names. Both rewrite machine.json or the roster, so they refuse beside a
// running serve (the app pairs through the local API there).
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "cli/src/command_line/cli.hpp"
#include "cli/src/commands/command_io.hpp"

namespace zelto::app {
class App;
}

namespace zelto::commands {

inline constexpr std::string_view pairing_failed_text = "pairing failed";

Task<Status> run_pair_command(std::shared_ptr<app::App> app, cli::PairCommand command, CommandIo& io);

}  // namespace zelto::commands
