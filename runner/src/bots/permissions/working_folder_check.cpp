/*
 * Resolves `workdir` the way a bot's own field would be, follows links, and compares the result
 * with two sets of places: credential places first, then protected data folders. The first overlap
 * gives the refusal text, and nullopt means none was found. A `workdir` that gives no folder
 * returns that error's message instead.
 */
#include "runner/src/bots/permissions/working_folder_check.hpp"

#include <filesystem>
#include <vector>

#include "agent/src/files/credential_folders.hpp"
#include "agent/src/tools/refused_paths.hpp"
#include "runner/src/bots/permissions/command_gate.hpp"
#include "runner/src/bots/turn/bot_folders.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::permissions {
namespace {

namespace fs = std::filesystem;

bool within(const fs::path& path, const fs::path& folder) { return tools::is_within_folder(path, folder); }

}  // namespace

std::optional<std::string> refused_working_folder(app::App& app, std::string_view workdir) {
  const std::optional<fs::path> home = turn::user_home_folder(app);
  roster::Bot as_given;
  as_given.workdir = std::string(workdir);
  Result<fs::path> folder = turn::bot_workspace_dir(as_given, app::home(app), home);
  if (!folder.ok()) return folder.error().message();
  // Links followed as far as the folder exists: a link to the home is the
  // home.
  const fs::path target = tools::resolved_path(*folder);
  const std::string shown = shorten_home_path(target, home);
  for (const fs::path& place : tools::credential_places(home.value_or(fs::path()))) {
    const fs::path resolved = tools::resolved_path(place);
    // Both directions count: a folder inside a credential place exposes part of it, and a folder
    // above one, such as the home over ~/.ssh, contains it whole.
    if (within(target, resolved) || within(resolved, target))
      return shown + " cannot be a working folder: it holds the user's login credentials, which a bot working there "
                     "could read and change without asking. Choose a project folder.";
  }
  for (const fs::path& data : protected_folders(app::home(app), home)) {
    const fs::path resolved = tools::resolved_path(data);
    // Unlike credentials, a data folder has one opening: for data in /d, /d/workspaces/a passes
    // this test, while /d/logs and a parent of /d are refused.
    if (within(resolved, target) || (within(target, resolved) && !within(target, resolved / "workspaces")))
      return shown + " cannot be a working folder: it holds this Runner's data and secrets, which a bot working "
                     "there could change without asking. Choose a project folder.";
  }
  return std::nullopt;
}

}  // namespace zelto::permissions
