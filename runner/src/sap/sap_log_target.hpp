// The log target of everything the SAP bridge's side writes.
#pragma once

#include <string_view>

namespace zelto::sap {

inline constexpr std::string_view sap_log_target = "zelto::sap";

}  // namespace zelto::sap
