// The last copy of a document the service publishes, as kept in the data
// folder: the marketplace index in marketplace.json, the model catalog in
// catalog.json. The document is a value tree, so it is written back with
// its object members in key order whatever order the service used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/value.hpp"

namespace zelto::roster {

enum class CachedDocument { marketplace_index, model_catalog };

// The two files differ only in the name of the document's member, so each
// has a record type of its own.
template <CachedDocument kind>
struct CacheRecord {
  // The entity tag the document was served with.
  std::optional<std::string> etag;
  // Whole seconds since 1970 of the last attempt to fetch, whatever came
  // of it.
  std::int64_t checked_at = 0;
  // The last fetched document that validated; null before the first.
  json::Value document;

  friend bool operator==(const CacheRecord&, const CacheRecord&) = default;
};

using MarketplaceCache = CacheRecord<CachedDocument::marketplace_index>;
using CatalogCache = CacheRecord<CachedDocument::model_catalog>;
// What the refresh works on, whichever the file.
using DocumentCache = MarketplaceCache;

}  // namespace zelto::roster

namespace zelto::json {
template <>
inline constexpr auto fields<roster::MarketplaceCache> = record("Cache",
    field("etag", &roster::MarketplaceCache::etag, omit_when_absent),
    field("checked_at", &roster::MarketplaceCache::checked_at, defaulted),
    field("index", &roster::MarketplaceCache::document, defaulted));
template <>
inline constexpr auto fields<roster::CatalogCache> = record("Cache",
    field("etag", &roster::CatalogCache::etag, omit_when_absent),
    field("checked_at", &roster::CatalogCache::checked_at, defaulted),
    field("catalog", &roster::CatalogCache::document, defaulted));
}  // namespace zelto::json

namespace zelto::roster {

// Two-space indented, `etag` only when there is one, no final line feed.
std::string marketplace_cache_text(const DocumentCache& cache);
std::string catalog_cache_text(const DocumentCache& cache);

// Written whole through write_file_atomically (0600); the write's error.
Status save_marketplace_cache(const std::filesystem::path& path, const DocumentCache& cache);
Status save_catalog_cache(const std::filesystem::path& path, const DocumentCache& cache);

// None for a missing or unreadable file, one that is not UTF-8 or does not
// read as the record (a fractional `checked_at` included); nothing is
// logged.
std::optional<DocumentCache> load_marketplace_cache(const std::filesystem::path& path);
std::optional<DocumentCache> load_catalog_cache(const std::filesystem::path& path);

}  // namespace zelto::roster
