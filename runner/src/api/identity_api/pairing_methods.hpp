// The local API's pairing methods: pair.start, pair.status and pair.cancel
// on the offering Device, pair.accept and pair.abort on the joining one.
#pragma once

#include <vector>

#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::identity_api {

std::vector<local_api::MethodEntry> pairing_methods();

}  // namespace zelto::identity_api
