// The process-wide model catalog. It starts as the built-in document the
// program carries and is replaced only by a newer valid catalog, so a bad or
// stale download can never remove a provider's review model or move the
// catalog back in time. Any thread may call any of these.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "models/src/catalog.hpp"
#include "models/src/catalog_registry.hpp"

namespace zelto::models {

// The built-in document, as embedded.
std::string_view builtin_catalog_text();

// The built-in catalog, validated once at first use (concurrent first callers
// wait) with no provider required.
const std::shared_ptr<const Catalog>& builtin_catalog();

// Validates the program's own document. It cannot fail for the document the
// program carries; if it does, the program is broken: it writes "the bundled
// catalog reads: {message}" to standard error and aborts.
std::shared_ptr<const Catalog> validate_bundled_catalog(std::string_view text);

// The distinct providers of the built-in catalog's models, in byte order.
const std::set<std::string>& builtin_providers();

// Validates a fetched or cached document: parse_catalog with every built-in
// provider required to keep a review model.
Result<Catalog> parse_catalog_text(std::string_view text);

// The active catalog, which starts as the built-in one itself.
std::shared_ptr<const Catalog> current_catalog();
// True when `catalog` became the active one (its `updated` is strictly
// newer); false when it was dropped.
bool install_catalog_if_newer(Catalog catalog);
std::string catalog_updated_time();
std::vector<SharedModel> catalog_models();
std::vector<SharedModel> catalog_models_of_provider(std::string_view provider);
// A provider's default model.
std::optional<std::string> first_model_of_provider(std::string_view provider);
std::optional<std::string> review_model_for_provider(std::string_view provider);
SharedModel find_catalog_model(std::string_view provider, std::string_view id);
SharedModel find_catalog_model_by_id(std::string_view id);

}  // namespace zelto::models
