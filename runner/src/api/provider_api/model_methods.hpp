// models.reload: the model catalog fetched again now, whatever its age.
#pragma once

#include <vector>

#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::provider_api {

// models.reload: {changed, updated}, the catalog's `updated` after the
// fetch; a failed fetch answers its own text.
std::vector<local_api::MethodEntry> model_methods();

}  // namespace zelto::provider_api
