// A model named by its provider, as programs that embed the agent library
// write it: "anthropic/claude-opus-5".
#pragma once

#include <string>
#include <string_view>

namespace zelto::agent {

struct ModelIdentity {
  std::string provider;
  std::string model;
  friend bool operator==(const ModelIdentity&, const ModelIdentity&) = default;
};

ModelIdentity new_model_identity(std::string_view provider, std::string_view model);

// Splits at the first "/", each half without surrounding white space; a
// text without "/" is a model of no provider. The model keeps any later "/".
ModelIdentity parse_model_identity(std::string_view text);

}  // namespace zelto::agent
