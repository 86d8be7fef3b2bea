/*
 * Fills the empty members of an AppEnvironment with lookups on the real process and leaves those a
 * caller set untouched, so completing one twice changes nothing.
 */
#include "runner/src/state/app/app_environment.hpp"

#include <cstdlib>

namespace zelto::app {

AppEnvironment complete_environment(AppEnvironment environment) {
  if (!environment.variable) {
    environment.variable = [](const char* name) -> std::optional<std::string> {
      const char* value = std::getenv(name);
      if (value == nullptr) return std::nullopt;
      return std::string(value);
    };
  }
  if (!environment.lan_address) environment.lan_address = &find_lan_address;
  return environment;
}

}  // namespace zelto::app
