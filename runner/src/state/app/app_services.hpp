// The App's services: one small interface each, where a part of the Runner
// above its state plugs in (the relay, the plugins and MCP servers, the
// catalog and marketplace, the schedule grammar, the turn, the relay's
// consumed blobs), or where a test puts a stand-in for what it cannot use
// for real (keys and sealing, a provider's credentials, the views' record
// of announcements). serve::bind_app_services gives each its binding of
// this build.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/guarded.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/src/state/sap/sap_states.hpp"
#include "runner/src/state/secrets/data_protector.hpp"

namespace zelto::installed {
struct PluginState;
}

namespace zelto::app {

// Reads the plugins' state from the data folder as the App opens: with
// `may_write`, a damaged file may be set aside. Never fails, never null.
using PluginStateLoader = std::function<std::shared_ptr<Guarded<installed::PluginState>>(
    const std::filesystem::path& home, secrets::DataProtector& protector, bool may_write, const Clock& clock)>;

struct AppServices {
  std::unique_ptr<identity::KeyVault> key_vault;
  std::unique_ptr<identity::Sealer> sealer;
  std::unique_ptr<relay_link::RelayClient> relay;
  std::unique_ptr<credentials::CredentialsService> credentials_service;
  std::unique_ptr<plugin_host::PluginsService> plugins;
  std::unique_ptr<plugin_host::CatalogSource> catalog;
  std::unique_ptr<plugin_host::MarketplaceSource> marketplace;
  std::unique_ptr<plugin_host::McpHost> mcp_host;
  std::unique_ptr<roster::RunnerViews> views;
  std::unique_ptr<roster::ScheduleService> schedules;
  std::unique_ptr<jobs::TurnRunner> turns;
  std::unique_ptr<jobs::ConsumedJobBlobs> job_blobs;
  PluginStateLoader load_plugin_state;
  // None: no key signs for a SAP bridge.
  sap::BridgeSignerCheck bridge_signer = nullptr;
};

}  // namespace zelto::app
