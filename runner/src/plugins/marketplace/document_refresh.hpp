// One refresh of a document the service publishes, for both the marketplace
// index and the model catalog: at most one fetch an hour unless forced, a
// conditional request with the cached entity tag, and the cache file
// rewritten after every attempt so that a failure also waits an hour.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/async_mutex.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/plugins/marketplace/document_source.hpp"
#include "runner/src/state/records/roster/document_cache.hpp"

namespace zelto::app {
class App;
}

namespace zelto::marketplace {

// A refresh that is not forced does nothing while now minus the last
// attempt, as an unsigned difference, is at most this.
inline constexpr std::uint64_t freshness_window_seconds = 3599;

// What differs between the two documents.
struct DocumentKind {
  DocumentSourceNames names;
  std::string_view off_text;     // "… updates are off"
  std::string_view saving_text;  // the warning of a failed save
  std::string_view log_target;
  std::filesystem::path (*cache_path)(const std::filesystem::path& home);
  std::optional<roster::DocumentCache> (*load_cache)(const std::filesystem::path& path);
  Status (*save_cache)(const std::filesystem::path& path, const roster::DocumentCache& cache);
};

// Validates a fetched text and makes it current when newer: true when it
// did, false when it was not newer, the validation message otherwise.
using InstallDocument = std::function<Result<bool>(std::string_view text)>;

// Whole seconds since 1970, fractions cut off; 0 before 1970 or when the
// clock fails.
std::int64_t unix_now_seconds(const Clock& clock);

class DocumentRefresh {
 public:
  explicit DocumentRefresh(DocumentKind kind) : kind_(kind) {}

  const DocumentKind& kind() const { return kind_; }
  // Sets the source from the environment unless it is set already.
  void configure(const app::AppEnvironment& environment);
  std::optional<std::string> url() const { return url_.get(); }

  // Refreshes run one at a time: the lock is held across the fetch, so a
  // second unforced caller finds the first one's check fresh.
  Task<Result<bool>> refresh(app::App& app, bool force, InstallDocument install);

 private:
  DocumentKind kind_;
  SourceUrl url_;
  AsyncMutex lock_;
};

}  // namespace zelto::marketplace
