// What the App reads of its surroundings, each replaceable in tests: the
// environment variables and this computer's address on the local network.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "runner/src/state/app/lan_address.hpp"

namespace zelto::app {

struct AppEnvironment {
  // A variable's raw bytes; none when unset. Empty: the process's own
  // environment.
  std::function<std::optional<std::string>(const char* name)> variable;
  // Empty: find_lan_address over this computer's interfaces.
  std::function<std::optional<Ipv4Address>()> lan_address;
};

// The process's own environment and interfaces for every empty member.
AppEnvironment complete_environment(AppEnvironment environment);

}  // namespace zelto::app
