// The local API's pairing methods: pair.start, pair.status and pair.cancel
// on the offering Device, pair.accept and pair.abort on the joining one.
#pragma once

#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::identity_api {

void register_pairing_methods(local_api::MethodRegistry& registry);

}  // namespace zelto::identity_api
