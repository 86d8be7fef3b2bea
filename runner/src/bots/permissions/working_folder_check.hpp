// Which folders a bot may never be given as its working folder. Inside its
// working folder a bot writes and runs confined commands without asking, so
// a folder that holds (or lies in) the user's login credentials or this
// Runner's data outside the workspaces would hand it those unasked: `/`,
// the home folder itself, `~/.ssh`, the data folder and the like.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::app {
class App;
}

namespace zelto::permissions {

// None when `workdir` (as a bot's `workdir` field reads: "~" for the home,
// else a path) may be a working folder; else the refusal the bot reads:
// "{folder} cannot be a working folder: …".
std::optional<std::string> refused_working_folder(app::App& app, std::string_view workdir);

}  // namespace zelto::permissions
