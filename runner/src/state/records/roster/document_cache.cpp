/*
 * Keeps fetched documents on disk between runs. Saving turns a cache into indented JSON and
 * replaces the file whole; loading reads it back, and a failure at either step gives no cache.
 * Both files share the two templates, whose `File` type picks the document's key.
 */
#include "runner/src/state/records/roster/document_cache.hpp"

#include "runner/src/state/data_folder/atomic_file.hpp"

namespace zelto::roster {
namespace {

template <class File>
std::string cache_text(const DocumentCache& cache) {
  // DocumentCache is the marketplace type, so a catalog has to be rebuilt member by member; the
  // order must follow CacheRecord's declaration.
  const File file{cache.etag, cache.checked_at, cache.document};
  return json::to_json_pretty(file);
}

// The JSON reader refuses text that is not UTF-8.
template <class File>
std::optional<DocumentCache> load_cache(const std::filesystem::path& path) {
  auto bytes = data_folder::read_file_bytes(path);
  if (!bytes.ok()) return std::nullopt;
  auto file = json::from_json<File>(*bytes);
  if (!file.ok()) return std::nullopt;
  // `file` is local, so its texts and tree can be moved out.
  return DocumentCache{std::move(file->etag), file->checked_at, std::move(file->document)};
}

}  // namespace

std::string marketplace_cache_text(const DocumentCache& cache) { return cache_text<MarketplaceCache>(cache); }
std::string catalog_cache_text(const DocumentCache& cache) { return cache_text<CatalogCache>(cache); }

Status save_marketplace_cache(const std::filesystem::path& path, const DocumentCache& cache) {
  return data_folder::write_file_atomically(path, marketplace_cache_text(cache));
}
Status save_catalog_cache(const std::filesystem::path& path, const DocumentCache& cache) {
  return data_folder::write_file_atomically(path, catalog_cache_text(cache));
}

std::optional<DocumentCache> load_marketplace_cache(const std::filesystem::path& path) {
  return load_cache<MarketplaceCache>(path);
}
std::optional<DocumentCache> load_catalog_cache(const std::filesystem::path& path) {
  return load_cache<CatalogCache>(path);
}

}  // namespace zelto::roster
