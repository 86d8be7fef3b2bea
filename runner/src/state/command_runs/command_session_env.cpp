#include "runner/src/state/command_runs/command_session_env.hpp"

#include <algorithm>
#include <system_error>

#include "agent/src/providers/provider_key_variables.hpp"
#include "base/src/text/ascii_case.hpp"
#include "base/src/text/known_secrets.hpp"
#include "runner/src/state/app/app_fields.hpp"

namespace zelto::command_runs {
namespace {

// A known secret shorter than this is matched only as a whole value: a
// shorter one would also turn up inside ordinary text.
constexpr std::size_t min_secret_inside_value = 12;

// The Runner's own variables that hold a secret rather than a setting.
bool names_a_runner_secret(std::string_view name) {
  if (!name.starts_with("ZELTO_")) return false;
  for (std::string_view part : {"KEY", "TOKEN", "SECRET", "PASSWORD", "CREDENTIAL"}) {
    if (name.find(part) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

bool withheld_from_commands(std::string_view name, std::string_view value, const std::vector<std::string>& secrets) {
  if (std::find(agent::provider_key_variables.begin(), agent::provider_key_variables.end(), name) !=
      agent::provider_key_variables.end())
    return true;
  if (names_a_runner_secret(name)) return true;
  return std::any_of(secrets.begin(), secrets.end(), [&](const std::string& secret) {
    if (secret.empty()) return false;
    return value == secret || (secret.size() >= min_secret_inside_value && value.find(secret) != std::string_view::npos);
  });
}

tools::ExtraEnv command_session_env(const std::filesystem::path& home, std::uint16_t port,
                                    const std::filesystem::path& executable,
                                    std::shared_ptr<const text::KnownSecrets> secrets) {
  tools::ExtraEnv env;
  env.withhold = [secrets = std::move(secrets)](process::Environment& environment) {
    // Read once per start: every variable is held against the same list.
    static const std::vector<std::string> none;
    const std::shared_ptr<const std::vector<std::string>> held = secrets ? secrets->values() : nullptr;
    const std::vector<std::string>& values = held ? *held : none;
    environment.remove_if(
        [&](std::string_view name, std::string_view value) { return withheld_from_commands(name, value, values); });
  };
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
  return command_session_env(app::home(app), app::serving_port(app), error ? std::filesystem::path() : executable,
                             app::known_secrets(app));
}

}  // namespace zelto::command_runs
