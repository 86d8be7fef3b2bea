/*
 * Folds a hook's patch into the live options by overwriting or erasing entries one at a time.
 */
#include "agent/src/request/request_options_patch.hpp"

namespace zelto::agent {

void apply_options_patch(RequestOptions& options, const RequestOptionsPatch& patch) {
  for (const auto& [name, value] : patch.headers) {
    if (value) {
      options.headers.insert_or_assign(name, *value);
    } else {
      options.headers.erase(name);
    }
  }
  // One dereference strips only the outer optional, so an empty inner one is assigned too and
  // clears the field.
  if (patch.timeout) options.timeout = *patch.timeout;
  if (patch.session_id) options.session_id = *patch.session_id;
  for (const auto& [key, value] : patch.metadata) {
    if (value) {
      options.metadata.set(key, *value);
    } else {
      options.metadata.erase(key);
    }
  }
}

}  // namespace zelto::agent
