#include "runner/src/sap/gateway_url.hpp"

#include "base/src/json/scalar_text.hpp"
#include "base/src/text/white_space.hpp"

// The build setting; only this file is compiled with it.
#ifndef ZELTO_SAP_GATEWAY_URL
#define ZELTO_SAP_GATEWAY_URL ""
#endif

namespace zelto::sap {

std::string_view built_in_gateway_url() { return ZELTO_SAP_GATEWAY_URL; }

std::string choose_gateway_url(const std::optional<std::string>& variable) {
  if (variable && json::is_valid_utf8(*variable) && !text::trim_unicode(*variable).empty()) return *variable;
  return std::string(built_in_gateway_url());
}

}  // namespace zelto::sap
