/*
 * Builds the one App from the parts open_app gathered, then offers plain functions that read its
 * fixed fields. Those functions need only a forward declaration of App in the caller, which is why
 * they exist beside the public members. They hand out references into the App for most fields, so
 * the App must outlive what a caller keeps.
 */
#include "runner/src/state/app/app.hpp"

#include <utility>

#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/app/app_parts.hpp"
#include "runner/src/state/secrets/known_secrets_state.hpp"

namespace zelto::app {

// Members are initialised in the order the class declares them, whatever the order here:
// command_runs reads clock, so clock must stay declared before it. parts.store is dereferenced
// unchecked and must hold a store by now; a null parts.clock falls back to the system clock.
App::App(Parts parts)
    : home(std::move(parts.paths.home)),
      port(parts.paths.port),
      role(parts.role),
      serve_running(parts.serve_running),
      clock(parts.clock != nullptr ? *parts.clock : system_clock()),
      environment(complete_environment(std::move(parts.environment))),
      http_client(std::move(parts.http_client)),
      store(std::move(*parts.store)),
      plugin_host(std::move(parts.plugin_state), std::move(parts.services.plugins), std::move(parts.services.catalog),
                  std::move(parts.services.marketplace), std::move(parts.services.mcp_host)),
      identity(std::move(parts.identity), std::move(parts.machine), std::move(parts.services.key_vault),
               std::move(parts.services.sealer)),
      credentials(std::move(parts.credentials), std::move(parts.services.credentials_service)),
      roster(std::move(parts.settings), std::move(parts.state), std::move(parts.services.views),
             std::move(parts.services.schedules)),
      jobs(std::move(parts.services.turns), std::move(parts.services.job_blobs)),
      relay_link(std::move(parts.services.relay)),
      command_runs(clock.wall_seconds()),
      sap_states(parts.services.bridge_signer),
      serve_lock_(std::move(parts.serve_lock)) {
  // These take the whole App, so they run in the body, once the rooms they may read and
  // known_secrets are built.
  secrets::note_credential_secrets(*this);
  secrets::note_machine_secrets(*this);
}


const std::filesystem::path& home(const App& app) { return app.home; }
Clock& clock(const App& app) { return app.clock; }
store::LocalStore& store(App& app) { return app.store; }
const store::LocalStore& store(const App& app) { return app.store; }
const AppEnvironment& environment(const App& app) { return app.environment; }
std::optional<std::string> variable(const App& app, const char* name) { return app.variable(name); }
std::uint16_t serving_port(const App& app) { return app.serving_port(); }
bool serve_running(const App& app) { return app.serve_running; }
const std::shared_ptr<http::HttpClient>& http_client(const App& app) { return app.http_client; }
const Notify& sync_wake(const App& app) { return app.sync_wake; }
const std::shared_ptr<text::KnownSecrets>& known_secrets(const App& app) { return app.known_secrets; }

}  // namespace zelto::app
