// The App's seams: one small interface each, where a subsystem plugs in.
#pragma once

#include <memory>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"

#include "runner/src/app/app_environment.hpp"
#include "runner/src/app/catalog_source.hpp"
#include "runner/src/app/consumed_job_blobs.hpp"
#include "runner/src/app/credentials_service.hpp"
#include "runner/src/app/key_vault.hpp"
#include "runner/src/app/mcp_host.hpp"
#include "runner/src/app/plugins_service.hpp"
#include "runner/src/app/relay_client.hpp"
#include "runner/src/app/runner_views.hpp"
#include "runner/src/app/schedule_service.hpp"
#include "runner/src/app/sealer.hpp"
#include "runner/src/app/turn_runner.hpp"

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
