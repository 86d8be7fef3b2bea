// The gateway's four kinds of failure. They travel as the project's Error,
// whose message is the display text; gateway_error_of recovers the kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/error.hpp"

namespace zelto::sap {

enum class GatewayErrorKind : std::uint8_t { not_signed_in, answered, unreachable, keychain };

struct GatewayError {
  GatewayErrorKind kind = GatewayErrorKind::not_signed_in;
  // The gateway's own words (answered), the HTTP client's (unreachable) or
  // the secret store's (keychain); empty for not_signed_in.
  std::string text;

  // "not signed in", "the gateway answered: {}", "the gateway could not be
  // reached: {}", "the keychain: {}".
  std::string display_text() const;
  Error to_error() const { return Error(display_text()); }
  friend bool operator==(const GatewayError&, const GatewayError&) = default;
};

inline constexpr std::string_view no_tokens_text = "the gateway gave no tokens";
inline constexpr std::string_view no_gateway_url_text = "no gateway URL is set (SAP_GATEWAY_URL)";
inline constexpr std::string_view gateway_needs_https_text = "the gateway URL must use https";

Error not_signed_in_error();
Error answered_error(std::string text);
Error unreachable_error(std::string text);
// The Keychain error of a secret store failure.
Error describe_secret_store_error(const Error& store_error);

// The gateway error an Error carries, told by its display text; none for
// any other error.
std::optional<GatewayError> gateway_error_of(const Error& error);

// The local API's text for an error of a SAP operation: a code before the
// gateway errors' display texts, the keychain's text alone, any other
// error's top-level message.
std::string map_sign_in_error(const Error& error);

}  // namespace zelto::sap
