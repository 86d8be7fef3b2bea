// The local API's "sap." methods: signing in to the gateway with a code
// sent by e-mail, the person's organizations, the status and its
// reachability check, and signing out.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap_api {

inline constexpr std::string_view no_code_sent_text = "no code was sent";
inline constexpr std::string_view no_organization_text = "no_organization: this account belongs to no organization";
inline constexpr std::string_view not_an_organization_text = "bad_request: not an organization of this person";

// "bad_request: {key} is required" unless params is an object whose `key`
// is a string.
Result<std::string> required_text_param(const json::Value& params, std::string_view key);

// Opens the App's SAP state, makes sure its background task runs (it keeps
// the App and the state alive), then
// answers the method named exactly `method`; any other name gets "unknown
// method {method}". Parameter errors, unknown names and a state that cannot
// be opened answer with their own text; every other error goes through
// map_sign_in_error.
Task<Result<json::Value>> handle_sap_request(json::Value params, std::shared_ptr<app::App> app, std::string method);

}  // namespace zelto::sap_api
