#include "runner/src/state/app/app.hpp"

#include <algorithm>

#include "runner/src/state/secrets/known_secrets_state.hpp"
#include "runner/src/state/store/message_rows.hpp"

namespace zelto::app {

App::App(Parts parts)
    : home(std::move(parts.paths.home)),
      port(parts.paths.port),
      role(parts.role),
      serve_running(parts.serve_running),
      clock(parts.clock != nullptr ? *parts.clock : system_clock()),
      environment(complete_environment(std::move(parts.environment))),
      key_vault(std::move(parts.seams.key_vault)),
      sealer(std::move(parts.seams.sealer)),
      relay(std::move(parts.seams.relay)),
      credentials_service(std::move(parts.seams.credentials_service)),
      plugins(std::move(parts.seams.plugins)),
      catalog(std::move(parts.seams.catalog)),
      marketplace(std::move(parts.seams.marketplace)),
      mcp_host(std::move(parts.seams.mcp_host)),
      views(std::move(parts.seams.views)),
      schedules(std::move(parts.seams.schedules)),
      turns(std::move(parts.seams.turns)),
      job_blobs(std::move(parts.seams.job_blobs)),
      http_client(std::move(parts.http_client)),
      settings(std::move(parts.settings)),
      identity(std::move(parts.identity)),
      machine(std::move(parts.machine)),
      credentials(std::move(parts.credentials)),
      state(std::move(parts.state)),
      plugin_state(std::move(parts.plugin_state)),
      store(std::move(*parts.store)),
      command_runs(clock.wall_seconds()),
      sap_states(parts.seams.bridge_signer),
      serve_lock_(std::move(parts.serve_lock)) {
  secrets::note_credential_secrets(*this);
  secrets::note_machine_secrets(*this);
}

bool App::holds_identity_file() const {
  return with_lock(identity, [](const auto& file) { return file.has_value(); });
}

bool App::holds_machine_record() const {
  return with_lock(machine, [](const auto& record) { return record.has_value(); });
}

std::optional<identity::MachineFile> App::machine_record() const { return machine.copy(); }

std::optional<roster::Device> App::find_device(std::string_view id) const {
  return with_lock(state, [&](const roster::RosterState& s) -> std::optional<roster::Device> {
    const auto found =
        std::find_if(s.devices.begin(), s.devices.end(), [&](const roster::Device& d) { return d.id == id; });
    if (found == s.devices.end()) return std::nullopt;
    return *found;
  });
}

bool App::has_history_mark(std::string_view chat_id) {
  auto mark = store::read_history_cursor(store, chat_id);
  return mark.ok() && mark->has_value();
}

CancellationToken App::begin_provider_sign_in() {
  CancellationToken fresh;
  CancellationToken previous = provider_sign_in.with_lock([&](CancellationToken& stored) {
    CancellationToken old = stored;
    stored = fresh;
    return old;
  });
  previous.cancel();
  return fresh;
}

void App::cancel_provider_sign_in() {
  provider_sign_in.with_lock([](CancellationToken& stored) { stored.cancel(); });
}

CancellationToken App::begin_plugin_sign_in(std::string_view plugin_id) {
  CancellationToken fresh;
  plugin_sign_in.with_lock([&](std::optional<std::pair<std::string, CancellationToken>>& stored) {
    if (stored) stored->second.cancel();
    stored.emplace(std::string(plugin_id), fresh);
  });
  return fresh;
}

void App::cancel_plugin_sign_in(std::optional<std::string_view> plugin_id) {
  plugin_sign_in.with_lock([&](std::optional<std::pair<std::string, CancellationToken>>& stored) {
    if (stored && (!plugin_id || stored->first == *plugin_id)) stored->second.cancel();
  });
}

}  // namespace zelto::app
