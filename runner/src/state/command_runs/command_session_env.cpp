#include "runner/src/state/command_runs/command_session_env.hpp"

#include <system_error>

#include "base/src/text/ascii_case.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::command_runs {

tools::ExtraEnv command_session_env(const std::filesystem::path& home, std::uint16_t port,
                                    const std::filesystem::path& executable) {
  tools::ExtraEnv env;
  env.vars.emplace_back("ZELTO_HOME", home.string());
  env.vars.emplace_back("ZELTO_PORT", std::to_string(port));
  if (!executable.empty() && text::equal_ignoring_ascii_case(executable.stem().string(), "zelto")) {
    env.path_prepend.push_back(executable.parent_path().string());
  }
  return env;
}

tools::ExtraEnv command_session_env(const app::App& app) {
  // The running process's own file, not argv[0], which a caller may set.
  std::error_code error;
  const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
  return command_session_env(app::home(app), app::serving_port(app), error ? std::filesystem::path() : executable);
}

}  // namespace zelto::command_runs
