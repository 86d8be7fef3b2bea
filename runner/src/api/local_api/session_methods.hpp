// `hello` and `bootstrap`, what a client asks first, and `config.set`,
// which changes the relay URL that `hello` reports.
#pragma once

#include <vector>

#include "base/src/json/value.hpp"
#include "runner/src/api/local_api/method_registry.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

// version, identity and Device ids, relay state: eight members.
json::Value hello_result(const app::App& app);

// config.set: a string `relay_url` sets the relay URL, any other value
// clears it, no key leaves it; replies with the relay URL in force.
MethodOutcome config_set(app::App& app, const json::Value& params);

// hello, bootstrap and config.set.
std::vector<MethodEntry> session_methods();

}  // namespace zelto::local_api
