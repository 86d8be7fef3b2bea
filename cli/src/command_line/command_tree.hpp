// The declared command tree: every command, argument and option with its help.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

namespace CLI {
class App;
}

namespace zelto::cli {

// With `only_command`, a top-level command's word, the tree holds that
// command alone beside the global options: building every command's
// options was a tenth of a one-shot command's start. Help and errors need
// the whole tree.
std::unique_ptr<CLI::App> build_command_tree(std::optional<std::string_view> only_command = std::nullopt);

}  // namespace zelto::cli
