// `hello` and `bootstrap`: what a client asks first.
#pragma once

#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::local_api {

class MethodRegistry;

// version, identity and Device ids, relay state: eight members.
json::Value hello_result(const app::App& app);

// Registers `hello` and `bootstrap`.
void add_session_methods(MethodRegistry& methods);

}  // namespace zelto::local_api
