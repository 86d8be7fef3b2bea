// The App's model catalog source: the process-wide active catalog, brought
// up to date from the cache file when the App opens and from the service's
// catalog endpoint by the refresh.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <filesystem>
#include <memory>

#include "runner/src/plugins/marketplace/document_refresh.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"

namespace zelto::marketplace {

inline constexpr std::string_view catalog_log_target = "zelto::catalog";
inline constexpr std::string_view catalog_off_text = "Model catalog updates are off";

DocumentKind catalog_document_kind();

// How far ahead of this Device's clock a catalog's `updated` may be.
inline constexpr double catalog_clock_slack_seconds = 2 * 24 * 3600;

// Installs the catalog kept in catalog.json when it validates, is not
// stamped more than the slack past `now` (wall seconds) and is newer than
// the active one. A missing, unreadable or null cache is ignored; an
// invalid catalog is logged. Never fails.
void load_cached_catalog(const std::filesystem::path& home, double now);

// An unforced refresh in a detached task, its failure logged; nothing when
// updates are off.
void spawn_catalog_refresh(const boost::asio::any_io_executor& executor, std::shared_ptr<app::App> app);

class CatalogRefreshSource final : public plugin_host::CatalogSource {
 public:
  CatalogRefreshSource() : refresh_(catalog_document_kind()) {}

  std::shared_ptr<const models::Catalog> current() const override;
  void open(app::App& app) override;
  void configure(const app::AppEnvironment& environment) override { refresh_.configure(environment); }
  bool updates_enabled() const override { return refresh_.url().has_value(); }
  // A newer catalog is announced to local clients with `roster.changed`.
  Task<Result<bool>> refresh(bool force) override;

 private:
  app::App* app_ = nullptr;
  DocumentRefresh refresh_;
};

}  // namespace zelto::marketplace
