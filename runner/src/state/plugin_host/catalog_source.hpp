// Where the model catalog and the marketplace index in force come from, and
// their refresh from the service: the current document, a refresh that may
// skip a recent check or a forced one, and whether updates are fetched at
// all.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "models/src/catalog.hpp"
#include "runner/src/state/app/app_environment.hpp"

namespace zelto::marketplace {
struct MarketplaceIndex;
}

namespace zelto::app {
class App;
}

namespace zelto::plugin_host {

class CatalogSource {
 public:
  virtual ~CatalogSource() = default;

  // The catalog in force; never null.
  virtual std::shared_ptr<const models::Catalog> current() const = 0;
  // Called once by open_app with the App that owns this source, which
  // outlives it: puts a newer catalog an earlier process kept in force.
  virtual void open(app::App& app) = 0;
  // Takes the fetch URL from the environment, or leaves updates off; the
  // first URL set stays.
  virtual void configure(const app::AppEnvironment& environment) = 0;
  virtual bool updates_enabled() const = 0;
  // True when a newer catalog came into force; the failure's text
  // otherwise. Unforced, a check less than an hour old fetches nothing.
  virtual Task<Result<bool>> refresh(bool force) = 0;
};

class MarketplaceSource {
 public:
  virtual ~MarketplaceSource() = default;

  // The marketplace index in force; never null. A holder keeps it
  // unchanged after a newer one comes in.
  virtual std::shared_ptr<const marketplace::MarketplaceIndex> current() const = 0;
  virtual void open(app::App& app) = 0;
  virtual void configure(const app::AppEnvironment& environment) = 0;
  virtual bool updates_enabled() const = 0;
  virtual Task<Result<bool>> refresh(bool force) = 0;
};

// The App's sources of the model catalog and the marketplace index.
CatalogSource& catalog_source(const app::App& app);
MarketplaceSource& marketplace_source(const app::App& app);

}  // namespace zelto::plugin_host
