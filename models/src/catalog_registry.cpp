/*
 * Lookups start by taking a snapshot through current() and then search only that snapshot, so an
 * install landing midway cannot mix two catalogs in one answer. Raw pointers found in it pass
 * through share(), which ties them to the snapshot. After construction, active_ changes only in
 * install_if_newer.
 */
#include "models/src/catalog_registry.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

namespace zelto::models {
namespace {

// The model, owned together with its catalog; null for none.
SharedModel share(const std::shared_ptr<const Catalog>& catalog, const RawModel* model) {
  if (model == nullptr) return nullptr;
  // The aliasing constructor points at the model but counts references on the catalog, so nothing
  // is copied. `model` must be an element of this same `catalog`, or the count would keep the
  // wrong object alive.
  return SharedModel(catalog, model);
}

std::vector<SharedModel> share_all(const std::shared_ptr<const Catalog>& catalog,
                                   const std::vector<const RawModel*>& models) {
  std::vector<SharedModel> shared;
  shared.reserve(models.size());
  for (const RawModel* model : models) shared.push_back(share(catalog, model));
  return shared;
}

}  // namespace

// `initial` must not be null: install_if_newer and the lookups dereference active_ without a
// check.
CatalogRegistry::CatalogRegistry(std::shared_ptr<const Catalog> initial) : active_(std::move(initial)) {}

std::shared_ptr<const Catalog> CatalogRegistry::current() const {
  std::shared_lock lock(mutex_);
  return active_;
}

bool CatalogRegistry::install_if_newer(Catalog catalog) {
  // Allocated before the lock and, when refused, freed after it.
  auto candidate = std::make_shared<const Catalog>(std::move(catalog));
  std::unique_lock lock(mutex_);
  // Comparing and swapping under one exclusive lock keeps a slower, older install from overwriting
  // a newer one. With fixed-width timestamps byte order is time order: "2026-10-02T07:29:47Z"
  // beats "2026-09-30T23:59:59Z" at the month's first digit.
  if (!(candidate->updated > active_->updated)) return false;
  // The replaced catalog moves into `candidate`, which is destroyed after `lock`, so freeing it
  // does not hold up readers.
  active_.swap(candidate);
  return true;
}

std::string CatalogRegistry::updated_time() const { return current()->updated; }

std::vector<SharedModel> CatalogRegistry::models() const {
  const auto catalog = current();
  std::vector<SharedModel> shared;
  shared.reserve(catalog->models.size());
  // Bound by reference because the address taken must be that of the catalog's own element, not of
  // a loop copy.
  for (const RawModel& model : catalog->models) shared.push_back(share(catalog, &model));
  return shared;
}

std::vector<SharedModel> CatalogRegistry::models_of_provider(std::string_view provider) const {
  const auto catalog = current();
  return share_all(catalog, catalog->models_of_provider(provider));
}

std::optional<std::string> CatalogRegistry::first_model_of_provider(std::string_view provider) const {
  return current()->first_model_of_provider(provider);
}

std::optional<std::string> CatalogRegistry::review_model_for_provider(std::string_view provider) const {
  return current()->review_model_for_provider(provider);
}

SharedModel CatalogRegistry::find_model(std::string_view provider, std::string_view id) const {
  const auto catalog = current();
  return share(catalog, catalog->find_model(provider, id));
}

SharedModel CatalogRegistry::find_model_by_id(std::string_view id) const {
  const auto catalog = current();
  return share(catalog, catalog->find_model_by_id(id));
}

}  // namespace zelto::models
