/*
 * Disconnects one provider, choosing the path by the kind of its id. A built-in provider is
 * cleared through forget_builtin_provider, and Grok tokens that come back from it start a detached
 * revocation. A custom provider is looked up first and then removed from the record.
 */
#include "runner/src/state/credentials/disconnect_provider.hpp"

#include <optional>
#include <string>

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/credentials/credentials_state.hpp"
#include "runner/src/state/credentials/credentials.hpp"
#include "runner/src/state/credentials/grok_revoke.hpp"

namespace zelto::credentials {

namespace {

// Starts the revocation of a dropped Grok sign-in without waiting for it.
void start_grok_revocation(app::App& app, const GrokRevocation& revocation, std::string refresh_token) {
  if (!revocation.executor) {
    log::debug("zelto::provider_auth", "grok revoke: nothing to run the revocation on");
    return;
  }
  // Captures the App by reference, which holds because grok_issuer uses the reader before this
  // function returns; the detached task gets only the resulting issuer.
  const agent::EnvironmentReader environment = [&app](std::string_view name) {
    return app.variable(std::string(name).c_str());
  };
  spawn_detached(revocation.executor,
                 credentials::revoke_grok_refresh_token(app.http_client,
                                                        credentials::grok_issuer(environment, revocation.signin),
                                                        revocation.signin.grok_client_id, std::move(refresh_token)));
}

}  // namespace

Status disconnect_provider(app::App& app, std::string_view provider_id, const GrokRevocation& revocation) {
  if (!credentials::is_custom_provider_id(provider_id)) {
    std::optional<credentials::GrokTokens> dropped;
    Status forgotten = forget_builtin_provider(app, provider_id, &dropped);
    // `dropped` stays empty for the other built-in providers and for a Grok that was not signed
    // in, so no request is started for them.
    if (dropped) start_grok_revocation(app, revocation, std::move(dropped->refresh_token));
    return forgotten;
  }
  // remove_custom_provider succeeds for an id that is not stored, so the unknown-provider error
  // has to come from this lookup.
  const bool stored = app.credentials.record.with_lock(
      [&](const credentials::Credentials& c) { return c.custom.contains(std::string(provider_id)); });
  if (!stored) return fail("Unknown provider " + std::string(provider_id));
  return remove_custom_provider(app, provider_id);
}

}  // namespace zelto::credentials
