// The store's page cache kept while the store is in use and handed back
// once it is left idle or its use falls, with the allocator's free memory
// after it.
#pragma once

#include <memory>

#include "base/src/base/async/task.hpp"

namespace zelto::app {
class App;
}

namespace zelto::store {

// Every ten seconds: when StoreUseWatch finds the store left idle or its
// use fallen, hands the cache back on the blocking pool. Runs until the
// runtime stops.
Task<void> release_store_cache_as_use_falls(std::shared_ptr<app::App> app);

}  // namespace zelto::store
