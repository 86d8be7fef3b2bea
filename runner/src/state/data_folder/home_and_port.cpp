/*
 * Settles the data folder and the port, each on its own: the option wins over the variable, and
 * the variable over the default. choose_home_and_port works only on the sources it is handed,
 * while resolve_home_and_port fills them from the process environment.
 */
#include "runner/src/state/data_folder/home_and_port.hpp"

#include <cstdlib>

#include "runner/src/state/data_folder/profile_folder.hpp"

namespace zelto::data_folder {
namespace {

std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  // A variable set to nothing is still present, as an empty string; only an unset one gives none.
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::uint16_t> parse_port_text(std::string_view text) {
  // One leading plus is accepted: "+80" gives 80, while "+" alone or "++80" gives none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so the value never exceeds 655359 and cannot overflow, however
    // long the text is.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

HomeAndPort choose_home_and_port(const HomeAndPortSources& sources) {
  HomeAndPort chosen;
  if (sources.home_option) {
    chosen.home = *sources.home_option;
  } else if (sources.home_variable) {
    chosen.home = std::filesystem::path(*sources.home_variable);
  } else {
    std::optional<std::filesystem::path> profile;
    // The profile is looked up only when neither option nor variable names a home.
    if (sources.profile_folder) profile = sources.profile_folder();
    chosen.home = profile.value_or(std::filesystem::path(".")) / default_folder_name;
  }
  if (sources.port_option) {
    chosen.port = *sources.port_option;
  } else if (sources.port_variable) {
    // Only ASCII digits pass, so text that is not UTF-8 never does.
    chosen.port = parse_port_text(*sources.port_variable).value_or(default_port);
  }
  return chosen;
}

HomeAndPort resolve_home_and_port(const std::optional<std::filesystem::path>& home_option,
                                  std::optional<std::uint16_t> port_option) {
  return choose_home_and_port(HomeAndPortSources{
      .home_option = home_option,
      .port_option = port_option,
      .home_variable = variable(home_variable),
      .port_variable = variable(port_variable),
      .profile_folder = &user_profile_folder,
  });
}

}  // namespace zelto::data_folder
