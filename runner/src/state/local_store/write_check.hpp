// Whether a write reaches the store now: the metadata row written over with
// itself and committed, so that a full disk, a store that cannot write or
// one busy past its wait answers with its error before any work that
// counts on writing starts.
#pragma once

#include "base/src/base/result.hpp"
#include "runner/src/state/local_store/local_store.hpp"

namespace zelto::store {

Status check_store_writes(LocalStore& store);

}  // namespace zelto::store
