// The App's marketplace: the index in force, its refresh from the service
// and the four ways callers ask for a refresh.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include <boost/asio/any_io_executor.hpp>

#include "base/src/base/async/clock.hpp"
#include "runner/src/plugins/marketplace/document_refresh.hpp"
#include "runner/src/plugins/marketplace/marketplace_index.hpp"
#include "runner/src/state/plugin_host/catalog_source.hpp"

namespace zelto::marketplace {

inline constexpr std::string_view marketplace_off_text = "Marketplace updates are off";
inline constexpr std::string_view marketplace_check_text = "checking for a newer marketplace index";

// Bot tools that find nothing force a refresh at most this often.
inline constexpr std::chrono::seconds tool_refresh_interval{300};

DocumentKind marketplace_document_kind();

// The built-in index, or the cached one of `home` when it is strictly newer;
// a cached index that does not validate is logged and left in its file.
SharedIndex load_marketplace_index(const std::filesystem::path& home);

class MarketplaceState final : public plugin_host::MarketplaceSource {
 public:
  MarketplaceState();

  SharedIndex current() const override;
  void open(app::App& app) override;
  void configure(const app::AppEnvironment& environment) override;
  bool updates_enabled() const override { return refresh_.url().has_value(); }
  Task<Result<bool>> refresh(bool force) override;

  // Makes `index` current when strictly newer, then brings installed
  // plugins' manifests up to date; false when it was dropped.
  bool install_if_newer(SharedIndex index);

 private:
  app::App* app_ = nullptr;
  mutable std::shared_mutex index_mutex_;
  // Both under index_mutex_; the index is empty until its first look.
  std::optional<std::filesystem::path> home_;
  mutable SharedIndex index_;
  DocumentRefresh refresh_;
};

// The index in force.
SharedIndex current_marketplace_index(const app::App& app);
// The index in force after an unforced refresh; a failure is logged. The
// caller keeps the App alive.
Task<SharedIndex> fresh_marketplace_index(app::App& app);
// An unforced refresh in a detached task; nothing when updates are off.
void spawn_marketplace_refresh(const boost::asio::any_io_executor& executor, std::shared_ptr<app::App> app);
// A forced refresh for the bot tools, at most one per tool_refresh_interval
// (the instant is taken before it runs): whether the index changed.
Task<bool> refresh_marketplace_if_stale(std::shared_ptr<app::App> app);

}  // namespace zelto::marketplace
