/*
 * Holds one registry for the whole process, built at first use from the catalog embedded in the
 * program. The embedded text is validated once into a shared immutable catalog, from which both
 * the registry and the set of built-in providers are made; the functions at the end pass straight
 * on to the registry. An embedded document that is absent or invalid aborts the program.
 */
#include "models/src/active_catalog.hpp"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "resources/src/resources.hpp"

namespace zelto::models {
namespace {

constexpr std::string_view builtin_resource = "model_catalog.json";

[[noreturn]] void bundled_catalog_unusable(std::string_view message) {
  // A string_view need not end in a null byte, so its length is passed as the precision.
  std::fprintf(stderr, "the bundled catalog reads: %.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

CatalogRegistry& active_catalog_registry() {
  static CatalogRegistry registry(builtin_catalog());
  return registry;
}

}  // namespace

std::shared_ptr<const Catalog> validate_bundled_catalog(std::string_view text) {
  // No provider is required here: builtin_providers is itself computed from this catalog, so
  // asking for it would re-enter the static still being initialised in builtin_catalog.
  auto catalog = parse_catalog(text, {});
  if (!catalog.ok()) bundled_catalog_unusable(catalog.error().message());
  return std::make_shared<const Catalog>(std::move(catalog).value());
}

std::string_view builtin_catalog_text() {
  const auto text = resources::find(builtin_resource);
  if (!text) bundled_catalog_unusable("model_catalog.json is not among the program's resources");
  return *text;
}

const std::shared_ptr<const Catalog>& builtin_catalog() {
  static const std::shared_ptr<const Catalog> catalog = validate_bundled_catalog(builtin_catalog_text());
  return catalog;
}

const std::set<std::string>& builtin_providers() {
  static const std::set<std::string> providers = [] {
    std::set<std::string> ids;
    // The set drops repeats, so a provider with three models is kept once.
    for (const RawModel& model : builtin_catalog()->models) ids.insert(model.provider);
    return ids;
  }();
  return providers;
}

Result<Catalog> parse_catalog_text(std::string_view text) { return parse_catalog(text, builtin_providers()); }

std::shared_ptr<const Catalog> current_catalog() { return active_catalog_registry().current(); }

bool install_catalog_if_newer(Catalog catalog) {
  return active_catalog_registry().install_if_newer(std::move(catalog));
}

std::string catalog_updated_time() { return active_catalog_registry().updated_time(); }

std::vector<SharedModel> catalog_models() { return active_catalog_registry().models(); }

std::vector<SharedModel> catalog_models_of_provider(std::string_view provider) {
  return active_catalog_registry().models_of_provider(provider);
}

std::optional<std::string> first_model_of_provider(std::string_view provider) {
  return active_catalog_registry().first_model_of_provider(provider);
}

std::optional<std::string> review_model_for_provider(std::string_view provider) {
  return active_catalog_registry().review_model_for_provider(provider);
}

SharedModel find_catalog_model(std::string_view provider, std::string_view id) {
  return active_catalog_registry().find_model(provider, id);
}

SharedModel find_catalog_model_by_id(std::string_view id) { return active_catalog_registry().find_model_by_id(id); }

}  // namespace zelto::models
