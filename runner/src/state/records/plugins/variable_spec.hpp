// A setting that a plugin asks its user for: an API key, an access token,
// the client id of the user's own OAuth app. Declared in a plugin's manifest
// and in a bot template's plugin list.
#pragma once

#include <string>

#include "base/src/json/record.hpp"

namespace zelto::plugins {

struct VariableSpec {
  // What the plugin's servers and sign-ins call it in "${NAME}".
  std::string name;
  std::string description;  // shown to the user
  bool secret = false;      // kept apart from the plain values
  bool required = false;    // the plugin cannot work without it

  friend bool operator==(const VariableSpec&, const VariableSpec&) = default;
};

}  // namespace zelto::plugins

namespace zelto::json {
// Every member is written, also when empty or false.
template <>
inline constexpr auto fields<plugins::VariableSpec> = record("VariableSpec",
    field("name", &plugins::VariableSpec::name),
    field("description", &plugins::VariableSpec::description, defaulted),
    field("secret", &plugins::VariableSpec::secret, defaulted),
    field("required", &plugins::VariableSpec::required, defaulted));
}  // namespace zelto::json
