/*
 * Runs one refresh from cache file to cache file: load the cache, stop if it was checked recently,
 * check the URL, fetch, install, save. The DocumentKind supplies the paths, texts and cache
 * functions, and the caller's callback decides whether a fetched text is valid and newer. The
 * cache record carries the entity tag, the document and the time of the last attempt from one
 * refresh to the next.
 */
#include "runner/src/plugins/marketplace/document_refresh.hpp"

#include <algorithm>
#include <chrono>
#include <variant>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/parse.hpp"
#include "runner/src/plugins/marketplace/served_document.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/relay_link/relay_settings.hpp"

namespace zelto::marketplace {
namespace {

bool is_fresh(const roster::DocumentCache& cache, std::int64_t now) {
  // Checked at 1401, a cache is fresh at 5000 (age 3599) and stale at 5001. A check time ahead of
  // the clock wraps to a huge age and counts as stale, so a clock set back cannot block refreshes.
  const std::uint64_t age = static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(cache.checked_at);
  return age <= freshness_window_seconds;
}

// The cached tag is offered only with the document it belongs to.
std::optional<std::string> offered_etag(const roster::DocumentCache& cache) {
  // With a tag alone, a "not modified" answer would leave no document to use.
  if (!cache.etag || cache.document.is_null()) return std::nullopt;
  return cache.etag;
}

// The cache after a fetched document: the result of installing it, and what
// the cache keeps. An invalid document leaves the old tag and document.
Result<bool> take_document(roster::DocumentCache& cache, marketplace::FetchedDocument fetched,
                           const InstallDocument& install) {
  Result<bool> installed = install(fetched.body);
  if (!installed.ok()) return installed;
  auto value = json::parse(fetched.body);
  if (value.ok()) {
    // Tag and document change together or not at all, so the next conditional request describes
    // the document really kept.
    cache.etag = std::move(fetched.etag);
    cache.document = std::move(*value);
  }
  return installed;
}

}  // namespace

std::int64_t unix_now_seconds(const Clock& clock) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.since_epoch()).count();
  return std::max<std::int64_t>(seconds, 0);
}

void DocumentRefresh::configure(const app::AppEnvironment& environment) {
  if (auto url = source_url_from_environment(environment, kind_.names)) url_.set_once(std::move(*url));
}

Task<Result<bool>> DocumentRefresh::refresh(app::App& app, bool force, InstallDocument install) {
  const std::optional<std::string> url = url_.get();
  if (!url) co_return fail(std::string(kind_.off_text));
  // Taken before the cache is read, so a caller that waited sees what the previous one saved; held
  // until the coroutine ends, save included.
  AsyncMutexGuard held = co_await lock_.lock();

  const std::filesystem::path path = kind_.cache_path(app.home);
  auto load = [path, load_cache = kind_.load_cache] { return load_cache(path); };
  roster::DocumentCache cache = (co_await run_blocking(std::move(load))).value_or(roster::DocumentCache{});
  const std::int64_t now = unix_now_seconds(app.clock);
  // Leaves without saving; otherwise frequent callers would keep moving the check time and put off
  // the next fetch forever.
  if (!force && is_fresh(cache, now)) co_return false;

  // Stays false when the server's answer carries no fetched document.
  Result<bool> answer = false;
  const Status allowed = check_source_url(*url, relay_link::dev_mode_on(app.environment), kind_.names.https_text);
  if (!allowed.ok()) {
    answer = fail(allowed.error().message());
  } else {
    Task<Result<marketplace::ServedDocument>> fetch =
        marketplace::fetch_served_document(*app.http_client, offered_etag(cache), *url);
    Result<marketplace::ServedDocument> served = co_await std::move(fetch);
    if (!served.ok()) {
      answer = fail(served.error().message());
    } else if (auto* fetched = std::get_if<marketplace::FetchedDocument>(&*served)) {
      answer = take_document(cache, std::move(*fetched), install);
    }
  }
  // Set for a refused URL or failed fetch too, and counted from before the fetch began.
  cache.checked_at = now;

  auto save = [path, cache, save_cache = kind_.save_cache] { return save_cache(path, cache); };
  const Status saved = co_await run_blocking(std::move(save));
  // A failed save does not change the answer: the catalog or index may already be installed. The
  // old check time stays on disk, so the next unforced refresh may fetch again.
  if (!saved.ok()) log::warn(kind_.log_target, kind_.saving_text, {{"error", saved.error().message()}});
  co_return answer;
}

}  // namespace zelto::marketplace
