// The local API methods that manage this computer's SAP connections:
// create one (on the gateway, here, then connect it), remove one, connect a
// stored one (changing its logon language first when asked), and adopt a
// system the organization already saved.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/sap/sap_state.hpp"

namespace zelto::app {
class App;
}

namespace zelto::sap_api {

inline constexpr std::string_view no_target_text = "bad_request: the address and a two-digit instance are required";
inline constexpr std::string_view no_system_id_text = "the gateway gave no system id";
inline constexpr std::string_view saved_system_unusable_text =
    "bad_request: the saved system has no usable address and instance";

// "bad_request: no saved system {id}"
std::string no_saved_system_text(std::string_view id);

// The connection a saved system of the gateway becomes: its texts when
// they are strings, its ports when they are integers within 16 bits,
// `connected` only for a JSON true.
sap::Connection connection_from_saved_system(const json::Value& system, std::string id, std::string organization_id);

// Whether `method` is one of the four connection methods.
bool is_connection_method(std::string_view method);

// Answers one of the four. `params` is taken over: a password in it is
// moved to a secret buffer and the string it came in is zeroed.
// Operation errors come back unmapped.
Task<Result<json::Value>> answer_connection_method(sap::SapState& sap, app::App& app, std::string method,
                                                   json::Value params);

}  // namespace zelto::sap_api
