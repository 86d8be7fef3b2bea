/*
 * Keeps the process-wide model catalog current from two places: the cache file when the App opens,
 * and the fetched document on a refresh. Both go through the same parse and clock check, then
 * replace the active catalog only when newer. Fetching, timing and the cache file are left to
 * DocumentRefresh, which gets the install step as a callback. open must come before refresh, which
 * otherwise fails with the "off" text.
 */
#include "runner/src/plugins/marketplace/catalog_refresh.hpp"

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/write.hpp"
#include "models/src/active_catalog.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/roster/roster_changes.hpp"

namespace zelto::marketplace {
namespace {

// A catalog is taken only over an older one: one stamped far ahead of
// this Device's clock would keep every later catalog out for good.
Result<models::Catalog> parse_catalog_at(std::string_view text, double now) {
  auto parsed = models::parse_catalog_text(text);
  if (!parsed.ok()) return fail(parsed.error().message());
  const std::optional<std::int64_t> updated = models::catalog_time_seconds(parsed->updated);
  // With two days of slack, a catalog stamped one day ahead is taken and one stamped three days
  // ahead is refused. A time that gives no seconds skips this test.
  if (updated && static_cast<double>(*updated) > now + catalog_clock_slack_seconds) {
    return fail("The model catalog's updated time " + parsed->updated + " is in the future");
  }
  return parsed;
}

Result<bool> install_catalog_text(std::string_view text, double now) {
  auto parsed = parse_catalog_at(text, now);
  if (!parsed.ok()) return fail(parsed.error().message());
  return models::install_catalog_if_newer(std::move(*parsed));
}

// Takes the App pointer by value so that the detached task keeps the App alive across its wait.
Task<void> refresh_in_background(std::shared_ptr<app::App> app) {
  Result<bool> refreshed = co_await plugin_host::catalog_source(*app).refresh(false);
  if (!refreshed.ok()) {
    log::warn(catalog_log_target, "checking for a newer model catalog", {{"error", refreshed.error().message()}});
  }
}

}  // namespace

void spawn_catalog_refresh(const boost::asio::any_io_executor& executor, std::shared_ptr<app::App> app) {
  if (!plugin_host::catalog_source(*app).updates_enabled()) return;
  spawn_detached(executor, refresh_in_background(std::move(app)));
}

DocumentKind catalog_document_kind() {
  return DocumentKind{
      .names = {"ZELTO_MODELS_FETCH", "ZELTO_MODELS_URL", "/models/v1.json", "The model catalog URL must use https: "},
      .off_text = catalog_off_text,
      .saving_text = "saving the model catalog",
      .log_target = catalog_log_target,
      .cache_path = data_folder::catalog_json_path,
      .load_cache = roster::load_catalog_cache,
      .save_cache = roster::save_catalog_cache,
  };
}

void load_cached_catalog(const std::filesystem::path& home, double now) {
  const auto cache = roster::load_catalog_cache(data_folder::catalog_json_path(home));
  // A cache can hold a check time and no document, since it is also saved after a failed fetch.
  if (!cache || cache->document.is_null()) return;
  // Written back to text so that a cached catalog passes exactly the same checks as a fetched one.
  auto parsed = parse_catalog_at(json::write_compact(cache->document), now);
  if (!parsed.ok()) {
    log::warn(catalog_log_target, "reading the cached model catalog", {{"error", parsed.error().message()}});
    return;
  }
  (void)models::install_catalog_if_newer(std::move(*parsed));
}

std::shared_ptr<const models::Catalog> CatalogRefreshSource::current() const { return models::current_catalog(); }

void CatalogRefreshSource::open(app::App& app) {
  // Borrowed, not owned: the App has to outlive its use here by later refreshes.
  app_ = &app;
  load_cached_catalog(app::home(app), app::clock(app).wall_seconds());
}

Task<Result<bool>> CatalogRefreshSource::refresh(bool force) {
  if (app_ == nullptr) co_return fail(std::string(catalog_off_text));
  // Named first: g++ 12 destroys a temporary built in a co_await expression
  // twice.
  const double now = app::clock(*app_).wall_seconds();
  // Captures the time by value, so the callback depends on nothing in this frame and the whole
  // attempt judges the catalog by one clock reading.
  InstallDocument install = [now](std::string_view text) { return install_catalog_text(text, now); };
  Result<bool> changed = co_await refresh_.refresh(*app_, force, std::move(install));
  // A successful false (checked recently, or nothing newer) announces nothing, so clients hear
  // only of real changes.
  if (changed.ok() && *changed) roster::announce_roster_changed(*app_);
  co_return changed;
}

}  // namespace zelto::marketplace
