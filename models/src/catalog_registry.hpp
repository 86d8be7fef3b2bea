// A slot holding the active catalog, replaced only by a newer one, with the
// lookups of that catalog. Lookups copy the catalog's pointer under a read
// lock and search without it; a model is handed out as a pointer that shares
// ownership of its catalog, so it stays valid and unchanged however many
// catalogs are installed after it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/src/catalog.hpp"
#include "models/src/writer_first_mutex.hpp"

namespace zelto::models {

using SharedModel = std::shared_ptr<const RawModel>;

class CatalogRegistry {
 public:
  explicit CatalogRegistry(std::shared_ptr<const Catalog> initial);

  CatalogRegistry(const CatalogRegistry&) = delete;
  CatalogRegistry& operator=(const CatalogRegistry&) = delete;

  std::shared_ptr<const Catalog> current() const;

  // Makes `catalog` the active one when its `updated` text is strictly
  // greater, byte by byte, than the active one's; else drops it. An equal
  // time never replaces, so installing the same document again is a no-op.
  bool install_if_newer(Catalog catalog);

  std::string updated_time() const;
  std::vector<SharedModel> models() const;
  std::vector<SharedModel> models_of_provider(std::string_view provider) const;
  std::optional<std::string> first_model_of_provider(std::string_view provider) const;
  std::optional<std::string> review_model_for_provider(std::string_view provider) const;
  // Null when none matches; the rules are Catalog's.
  SharedModel find_model(std::string_view provider, std::string_view id) const;
  SharedModel find_model_by_id(std::string_view id) const;

 private:
  // Held only to copy or swap the pointer and compare two texts, none of
  // which can throw, so the lock can never be left in a broken state.
  mutable WriterFirstMutex mutex_;
  std::shared_ptr<const Catalog> active_;
};

}  // namespace zelto::models
