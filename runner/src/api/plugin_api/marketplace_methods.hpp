// The local API methods of the marketplace: `marketplace`, which searches
// its index, and `marketplace.reload`, which fetches the index again now.
#pragma once

#include <vector>

#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::plugin_api {

std::vector<local_api::MethodEntry> marketplace_methods();

}  // namespace zelto::plugin_api
