/*
 * Answers the catalog and marketplace seams from what the build already holds: the current catalog
 * comes from the models module, the plugin index is an empty list, and both kinds of refresh
 * succeed at once without fetching.
 */
#include "runner/src/app/interim_seams.hpp"

#include "base/src/json/value.hpp"
#include "models/src/active_catalog.hpp"

namespace zelto::app {

std::shared_ptr<const models::Catalog> BuiltinCatalogSource::current() const { return models::current_catalog(); }

Task<Status> BuiltinCatalogSource::refresh() { co_return Status(); }

Task<Status> BuiltinCatalogSource::force_refresh() { co_return Status(); }

// The "plugins" key is present with an empty array, so a reader of the index finds a list with no
// entries instead of a missing key.
BuiltinMarketplaceSource::BuiltinMarketplaceSource()
    : index_(std::make_shared<const json::Value>(json::Object{{"plugins", json::Array{}}})) {}

Task<Status> BuiltinMarketplaceSource::refresh() { co_return Status(); }

Task<Status> BuiltinMarketplaceSource::force_refresh() { co_return Status(); }

}  // namespace zelto::app
