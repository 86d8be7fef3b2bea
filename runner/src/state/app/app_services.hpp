// The App's seams: one small interface each, where a subsystem plugs in.
#pragma once

#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"

#include "runner/src/state/app/app_environment.hpp"
#include "runner/src/state/app/catalog_source.hpp"
#include "runner/src/state/app/consumed_job_blobs.hpp"
#include "runner/src/state/app/credentials_service.hpp"
#include "runner/src/state/app/key_vault.hpp"
#include "runner/src/state/app/mcp_host.hpp"
#include "runner/src/state/app/plugins_service.hpp"
#include "runner/src/state/app/relay_client.hpp"
#include "runner/src/state/app/runner_views.hpp"
#include "runner/src/state/app/schedule_service.hpp"
#include "runner/src/state/app/sealer.hpp"
#include "runner/src/state/app/turn_runner.hpp"

namespace zelto::app {

struct AppSeams {
  std::unique_ptr<KeyVault> key_vault;
  std::unique_ptr<Sealer> sealer;
  std::unique_ptr<RelayClient> relay;
  std::unique_ptr<CredentialsService> credentials_service;
  std::unique_ptr<PluginsService> plugins;
  std::unique_ptr<CatalogSource> catalog;
  std::unique_ptr<MarketplaceSource> marketplace;
  std::unique_ptr<McpHost> mcp_host;
  std::unique_ptr<RunnerViews> views;
  std::unique_ptr<ScheduleService> schedules;
  std::unique_ptr<TurnRunner> turns;
  std::unique_ptr<ConsumedJobBlobs> job_blobs;
};

// Puts this build's binding into every empty member. The relay client's
// HTTP client is built here, and its failure is returned; `clock` gives the
// relay token's times.
Status complete_seams(AppSeams& seams, Clock* clock, const AppEnvironment& environment);

}  // namespace zelto::app
