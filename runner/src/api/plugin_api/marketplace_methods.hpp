// The local API methods of the marketplace and of the two document
// refreshes: `marketplace`, `marketplace.reload` and `models.reload`.
#pragma once

#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::plugin_api {

void register_marketplace_methods(local_api::MethodRegistry& methods);

}  // namespace zelto::plugin_api
