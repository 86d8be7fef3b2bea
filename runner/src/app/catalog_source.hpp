// Where the model catalog and the marketplace index in force come from, and
// their refresh: the current document, a refresh that may skip a recent
// check, a forced one, and whether updates are fetched at all.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "models/src/catalog.hpp"

namespace zelto::app {

class CatalogSource {
 public:
  virtual ~CatalogSource() = default;

  // The catalog in force; never null.
  virtual std::shared_ptr<const models::Catalog> current() const = 0;
  virtual Task<Status> refresh() = 0;
  virtual Task<Status> force_refresh() = 0;
  virtual void set_updates_enabled(bool enabled) = 0;
  virtual bool updates_enabled() const = 0;
};

class MarketplaceSource {
 public:
  virtual ~MarketplaceSource() = default;

  // The marketplace index in force (an object with its `plugins` list);
  // never null.
  virtual std::shared_ptr<const json::Value> current() const = 0;
  virtual Task<Status> refresh() = 0;
  virtual Task<Status> force_refresh() = 0;
  virtual void set_updates_enabled(bool enabled) = 0;
  virtual bool updates_enabled() const = 0;
};

}  // namespace zelto::app
