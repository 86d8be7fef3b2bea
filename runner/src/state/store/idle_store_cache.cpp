#include "runner/src/state/store/idle_store_cache.hpp"

#include <chrono>

#include "base/src/base/async/blocking.hpp"
#include "base/src/base/async/clock.hpp"
#include "base/src/base/freed_memory.hpp"
#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/store_use_watch.hpp"

namespace zelto::store {
namespace {

// Long enough that a chat's next turn still finds its pages cached, short
// enough that a serve left idle soon holds little.
constexpr std::chrono::seconds kLookEvery{10};

}  // namespace

Task<void> release_store_cache_as_use_falls(std::shared_ptr<app::App> app) {
  LocalStore& local = app::store(*app);
  StoreUseWatch watch(local.calls_made());
  for (;;) {
    co_await app::clock(*app).sleep_until(app::clock(*app).now() + kLookEvery);
    if (watch.look(local.calls_made())) {
      co_await run_blocking([&] {
        local.release_cache();
        (void)hand_back_freed_memory();
      });
    }
  }
}

}  // namespace zelto::store
