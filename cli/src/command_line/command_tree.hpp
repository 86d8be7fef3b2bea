// The declared command tree: every command, argument and option with its help.
#pragma once

#include <memory>

namespace CLI {
class App;
}

namespace zelto::cli {

std::unique_ptr<CLI::App> build_command_tree();

}  // namespace zelto::cli
