// The status snapshot: what a local client receives first.
#pragma once

#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::roster {

// The object a local client receives first: version, identity and Device
// ids, relay state, roster, providers, models and running turns; keys in
// byte order.
json::Value status_snapshot(app::App& app);

}  // namespace zelto::roster
