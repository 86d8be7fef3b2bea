/*
 * Keeps the marketplace index in force and swaps in a newer one. The first look picks between the
 * built-in and the cached index; later, a refresh hands the fetched text to a callback that parses
 * it and installs it only when it is newer. Readers hold a shared pointer, so an index they are
 * using survives a swap. open() has to come before refresh(), which needs the App. The free
 * functions at the end reach this state through the App and turn a failed refresh into a log line.
 */
#include "runner/src/plugins/marketplace/marketplace_state.hpp"

#include "base/src/base/async/spawn.hpp"
#include "base/src/base/log.hpp"
#include "base/src/json/write.hpp"
#include "runner/src/state/app/app.hpp"
#include "runner/src/state/data_folder/paths.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"
#include "runner/src/state/plugin_host/plugins_service.hpp"

namespace zelto::marketplace {
namespace {

// Takes the shared pointer by value, so the coroutine itself keeps the App alive until the refresh
// has ended.
Task<void> refresh_in_background(std::shared_ptr<app::App> app) {
  Result<bool> refreshed = co_await plugin_host::marketplace_source(*app).refresh(false);
  if (!refreshed.ok()) log::warn(log_target, marketplace_check_text, {{"error", refreshed.error().message()}});
}

}  // namespace

DocumentKind marketplace_document_kind() {
  return DocumentKind{
      .names = {"ZELTO_MARKETPLACE_FETCH", "ZELTO_MARKETPLACE_URL", "/marketplace/v1.json",
                "The marketplace URL must use https: "},
      .off_text = marketplace_off_text,
      .saving_text = "saving the marketplace index",
      .log_target = log_target,
      .cache_path = data_folder::marketplace_json_path,
      .load_cache = roster::load_marketplace_cache,
      .save_cache = roster::save_marketplace_cache,
  };
}

SharedIndex load_marketplace_index(const std::filesystem::path& home) {
  SharedIndex builtin = builtin_marketplace_index();
  const auto cache = roster::load_marketplace_cache(data_folder::marketplace_json_path(home));
  if (!cache || cache->document.is_null()) return builtin;
  // The cached value is written back to text so that it passes the same parser as a freshly
  // fetched index.
  auto cached = parse_marketplace_text(json::write_compact(cache->document));
  if (!cached.ok()) {
    log::warn(log_target, "reading the cached marketplace index", {{"error", cached.error().message()}});
    return builtin;
  }
  if (!is_newer_index(*cached, *builtin)) return builtin;
  return std::make_shared<const MarketplaceIndex>(std::move(*cached));
}

MarketplaceState::MarketplaceState() : refresh_(marketplace_document_kind()) {}

// Loaded at the first look, not at the App's opening: validating the
// built-in index is a tenth of a one-shot command's start, and most
// commands never look.
SharedIndex MarketplaceState::current() const {
  {
    std::shared_lock lock(index_mutex_);
    if (index_) return index_;
  }
  // Loaded with no lock held, so reading and parsing do not block other callers. Two first callers
  // may both load; only one result is kept.
  SharedIndex loaded = home_ ? load_marketplace_index(*home_) : builtin_marketplace_index();
  std::unique_lock lock(index_mutex_);
  // Checked again because another caller may have stored an index in the meantime, perhaps a newer
  // one from a refresh, which this load must not overwrite.
  if (!index_) index_ = std::move(loaded);
  return index_;
}

void MarketplaceState::open(app::App& app) {
  app_ = &app;
  std::unique_lock lock(index_mutex_);
  home_ = app.home;
  // Forgetting the index makes the next current() load again, this time with the new home.
  index_.reset();
}

void MarketplaceState::configure(const app::AppEnvironment& environment) { refresh_.configure(environment); }

Task<Result<bool>> MarketplaceState::refresh(bool force) {
  if (app_ == nullptr) co_return fail(std::string(marketplace_off_text));
  // The callback captures this, so the state must outlive the refresh. Text that does not parse
  // comes back as an error and the index in force stays; otherwise the bool says whether the new
  // one was installed.
  InstallDocument install = [this](std::string_view text) -> Result<bool> {
    auto parsed = parse_marketplace_text(text);
    if (!parsed.ok()) return fail(parsed.error().message());
    return install_if_newer(std::make_shared<const MarketplaceIndex>(std::move(*parsed)));
  };
  co_return co_await refresh_.refresh(*app_, force, std::move(install));
}

bool MarketplaceState::install_if_newer(SharedIndex index) {
  (void)current();  // the index in force is loaded before it is compared
  {
    std::unique_lock lock(index_mutex_);
    // Comparing and storing happen under one exclusive lock, so when two installs overlap, the
    // later one is compared with the result of the earlier and an older index cannot replace a
    // newer one.
    if (!is_newer_index(*index, *index_)) return false;
    // Copied, not moved, because the plugins of `index` are still read below.
    index_ = index;
  }
  // Runs after the lock is released, so a call to current() from in here would not deadlock.
  if (app_ != nullptr) (void)plugin_host::plugins_service(*app_).refresh_installed_manifests(index->plugins);
  return true;
}

SharedIndex current_marketplace_index(const app::App& app) { return plugin_host::marketplace_source(app).current(); }

Task<SharedIndex> fresh_marketplace_index(app::App& app) {
  // With updates off the refresh is not even tried, so the log gets no warning for a chosen
  // setting.
  if (plugin_host::marketplace_source(app).updates_enabled()) {
    Result<bool> refreshed = co_await plugin_host::marketplace_source(app).refresh(false);
    if (!refreshed.ok()) log::warn(log_target, marketplace_check_text, {{"error", refreshed.error().message()}});
  }
  co_return current_marketplace_index(app);
}

void spawn_marketplace_refresh(const boost::asio::any_io_executor& executor, std::shared_ptr<app::App> app) {
  if (!plugin_host::marketplace_source(*app).updates_enabled()) return;
  spawn_detached(executor, refresh_in_background(std::move(app)));
}

Task<bool> refresh_marketplace_if_stale(std::shared_ptr<app::App> app) {
  if (!plugin_host::marketplace_source(*app).updates_enabled()) co_return false;
  const Clock::TimePoint now = app->clock.now();
  const bool due = app->plugin_host.last_marketplace_tool_refresh.with_lock([&](std::optional<Clock::TimePoint>& last) {
    // After a refresh at second 0, a call at second 299 is turned away and one at second 300 goes
    // ahead. The instant is stored under the same lock, so of several simultaneous calls one gets
    // through, and a refresh that fails still uses up the interval.
    if (last && now - *last < tool_refresh_interval) return false;
    last = now;
    return true;
  });
  if (!due) co_return false;
  Result<bool> refreshed = co_await plugin_host::marketplace_source(*app).refresh(true);
  if (!refreshed.ok()) {
    log::warn(log_target, marketplace_check_text, {{"error", refreshed.error().message()}});
    co_return false;
  }
  co_return *refreshed;
}

}  // namespace zelto::marketplace
