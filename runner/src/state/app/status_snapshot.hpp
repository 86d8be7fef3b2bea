// The status snapshot: what a local client receives first.
#pragma once

#include "base/src/json/value.hpp"
#include "runner/src/state/app/app.hpp"

namespace zelto::app {

// The object a local client receives first: version, identity and Device
// ids, relay state, roster, providers, models and running turns; keys in
// byte order.
json::Value status_snapshot(App& app);

}  // namespace zelto::app
