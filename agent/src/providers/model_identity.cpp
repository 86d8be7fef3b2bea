/*
 * Builds the provider and model pair from two given names or from one text; parsing trims the
 * halves after the split and hands them to the plain constructor, which copies both.
 */
#include "agent/src/providers/model_identity.hpp"

#include "base/src/text/white_space.hpp"

namespace zelto::agent {

ModelIdentity new_model_identity(std::string_view provider, std::string_view model) {
  return ModelIdentity{std::string(provider), std::string(model)};
}

ModelIdentity parse_model_identity(std::string_view text) {
  const auto slash = text.find('/');
  if (slash == std::string_view::npos) return new_model_identity("", text::trim_unicode(text));
  return new_model_identity(text::trim_unicode(text.substr(0, slash)), text::trim_unicode(text.substr(slash + 1)));
}

}  // namespace zelto::agent
