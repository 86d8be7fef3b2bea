/*
 * Changes a command's environment in place, in the order withhold, set, prepend to PATH, so a
 * later step wins over an earlier one.
 */
#include "agent/src/tools/extra_env.hpp"

#include <optional>

namespace zelto::tools {

void apply_extra_env(process::Environment& environment, const ExtraEnv& extra, const process::EnvPairs& login_env) {
  if (extra.withhold) extra.withhold(environment);
  for (const auto& [name, value] : extra.vars) environment.set(name, value);
  if (extra.path_prepend.empty()) return;

  std::optional<std::string> base;
  for (const auto& [name, value] : login_env) {
    if (name == "PATH") base = value;
  }
  if (!base) base = process::environment_variable("PATH");

  std::string path;
  for (const std::string& folder : extra.path_prepend) {
    // Folders collected so far are dropped too, while the variables set above stay.
    if (folder.find(':') != std::string::npos) return;
    if (folder.empty()) continue;
    if (!path.empty()) path += ':';
    path += folder;
  }
  // An empty base adds nothing: an empty PATH entry would mean the
  // current folder.
  if (base && !base->empty()) {
    if (!path.empty()) path += ':';
    path += *base;
  }
  // Replaces a PATH that `vars` may have set: folder /a and base /bin give /a:/bin.
  environment.set("PATH", path);
}

}  // namespace zelto::tools
