// The gateway functions the SAP bridge calls, and the kinds of call.
#pragma once

#include <string_view>

namespace zelto::sap::gateway_function {

// The kind becomes the last part of the request path, so an action is posted to /api/action under
// the gateway URL.
inline constexpr std::string_view query = "query";
inline constexpr std::string_view mutation = "mutation";
inline constexpr std::string_view action = "action";

// These names are sent unchanged as "path" in the request body, so they must match the gateway's
// spelling exactly. The session refresh calls this one with the refresh token as argument and no
// access token.
inline constexpr std::string_view sign_in = "auth:signIn";
inline constexpr std::string_view sign_out = "auth:signOut";
inline constexpr std::string_view current_organization = "protected/organizations:current";
inline constexpr std::string_view viewer = "protected/users:viewer";
inline constexpr std::string_view list_systems = "protected/sap_systems:list";
inline constexpr std::string_view create_system = "protected/sap_systems:create";
inline constexpr std::string_view update_system = "protected/sap_systems:update";
// Called as an action; its answer must hold a "machineId" text and may hold a "relay" object
// naming a bridge.
inline constexpr std::string_view register_device = "protected/sap_devices:register";
inline constexpr std::string_view confirm_systems = "protected/sap_devices:confirmSystems";
inline constexpr std::string_view device_status = "protected/sap_devices:status";
inline constexpr std::string_view sealing_key = "protected/sap:sealingKey";
inline constexpr std::string_view connect = "protected/sap:connect";

// The secret store's item of the refresh token.
inline constexpr std::string_view refresh_token_item = "gateway-refresh-token";

}  // namespace zelto::sap::gateway_function
