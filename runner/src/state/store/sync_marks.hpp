// Steps a data folder takes once in its life, each marked by a name once
// it is done.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"
#include "runner/src/state/store/local_store.hpp"

namespace zelto::store {

Result<bool> has_sync_mark(LocalStore& store, std::string_view name);
Status set_sync_mark(LocalStore& store, std::string_view name);

}  // namespace zelto::store
