// Which gateway the SAP bridge talks to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::sap {

inline constexpr const char* gateway_url_variable = "SAP_GATEWAY_URL";

// The URL this build was given (empty when none).
std::string_view built_in_gateway_url();

// `variable` exactly, untrimmed, when it is valid UTF-8 and holds more than
// white space; else the built-in URL.
std::string choose_gateway_url(const std::optional<std::string>& variable);

}  // namespace zelto::sap
