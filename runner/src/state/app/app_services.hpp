// The App's seams: one small interface each, where a subsystem plugs in.
#pragma once

#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"

#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/jobs/consumed_job_blobs.hpp"
#include "runner/src/state/credentials/credentials_service.hpp"
#include "runner/src/state/identity/key_vault.hpp"
#include "runner/src/state/plugin_host/mcp_host.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"
#include "runner/src/state/relay_link/relay_client.hpp"
#include "runner/src/state/roster/runner_views.hpp"
#include "runner/src/state/roster/schedule_service.hpp"
#include "runner/src/state/sap/sap_states.hpp"
#include "runner/src/state/identity/sealer.hpp"
#include "runner/src/state/jobs/turn_runner.hpp"

namespace zelto::app {

struct AppSeams {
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
  sap::BridgeSignerCheck bridge_signer = nullptr;
};

// Puts this build's binding into every empty member. The relay client's
// HTTP client is built here, and its failure is returned; `clock` gives the
// relay token's times.
Status complete_seams(AppSeams& seams, Clock* clock, const AppEnvironment& environment);

}  // namespace zelto::app
