/*
 * Routes a disconnect by the kind of id: built-in providers are forgotten directly, while custom
 * ones must be found in the credentials before removal.
 */
#include "cli/src/app/disconnect_provider.hpp"

#include <string>

#include "cli/src/app/app.hpp"
#include "cli/src/app/identity_state.hpp"
#include "cli/src/credentials/credentials.hpp"

namespace zelto::app {

Status disconnect_provider(App& app, std::string_view provider_id) {
  if (!credentials::is_custom_provider_id(provider_id)) return forget_builtin_provider(app, provider_id);
  // The lock covers this lookup only and is released before the removal.
  const bool stored = app.credentials.with_lock(
      [&](const credentials::Credentials& c) { return c.custom.contains(std::string(provider_id)); });
  if (!stored) return fail("Unknown provider " + std::string(provider_id));
  return remove_custom_provider(app, provider_id);
}

}  // namespace zelto::app
