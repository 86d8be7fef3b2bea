/*
 * Turns gateway failures into plain Errors and back. An Error carries only its message here, so
 * the kind is written as a fixed text or prefix and recovered by matching the same constants. The
 * sign-in mapping builds on that recovery to put a short code before the message.
 */
#include "runner/src/sap/gateway_error.hpp"

#include "base/src/text/known_secrets.hpp"

namespace zelto::sap {
namespace {

// These texts are both written and matched. No prefix may be the start of another, or the first
// match would give the wrong kind.
constexpr std::string_view not_signed_in_display = "not signed in";
constexpr std::string_view answered_prefix = "the gateway answered: ";
constexpr std::string_view unreachable_prefix = "the gateway could not be reached: ";
constexpr std::string_view keychain_prefix = "the keychain: ";

}  // namespace

std::string GatewayError::display_text() const {
  switch (kind) {
    case GatewayErrorKind::not_signed_in: return std::string(not_signed_in_display);
    case GatewayErrorKind::answered: return std::string(answered_prefix) + text;
    case GatewayErrorKind::unreachable: return std::string(unreachable_prefix) + text;
    case GatewayErrorKind::keychain: return std::string(keychain_prefix) + text;
  }
  // Reached only for a value outside the enum, as each kind returns above.
  return std::string(not_signed_in_display);
}

Error not_signed_in_error() { return GatewayError{GatewayErrorKind::not_signed_in, {}}.to_error(); }
// The gateway's words are outside text: scrubbed before any caller logs or
// shows them.
Error answered_error(std::string text) {
  return GatewayError{GatewayErrorKind::answered, text::scrub_outside_text(text)}.to_error();
}
Error unreachable_error(std::string text) {
  return GatewayError{GatewayErrorKind::unreachable, std::move(text)}.to_error();
}
Error describe_secret_store_error(const Error& store_error) {
  // Keeps the store's message only; the original Error is not carried along.
  return GatewayError{GatewayErrorKind::keychain, store_error.message()}.to_error();
}

std::optional<GatewayError> gateway_error_of(const Error& error) {
  const std::string_view message = error.message();
  // The whole message must match, while the other kinds need only their prefix. "the keychain:
  // locked" gives the keychain kind with the text "locked"; words put before a prefix make the
  // error unrecognised.
  if (message == not_signed_in_display) return GatewayError{GatewayErrorKind::not_signed_in, {}};
  const std::pair<std::string_view, GatewayErrorKind> prefixes[] = {
      {answered_prefix, GatewayErrorKind::answered},
      {unreachable_prefix, GatewayErrorKind::unreachable},
      {keychain_prefix, GatewayErrorKind::keychain},
  };
  for (const auto& [prefix, kind] : prefixes) {
    if (message.starts_with(prefix)) return GatewayError{kind, std::string(message.substr(prefix.size()))};
  }
  return std::nullopt;
}

std::string map_sign_in_error(const Error& error) {
  const std::optional<GatewayError> gateway = gateway_error_of(error);
  if (!gateway) return error.message();
  const std::string message = gateway->display_text();
  switch (gateway->kind) {
    case GatewayErrorKind::not_signed_in: return "not_signed_in: " + message;
    case GatewayErrorKind::answered:
      // The gateway has no code of its own here, so its wording is searched, and the first match
      // wins. "Could not verify code" becomes "invalid_code: the gateway answered: Could not
      // verify code"; unknown wording falls to gateway_refused.
      if (gateway->text.find("Could not verify code") != std::string::npos) return "invalid_code: " + message;
      if (gateway->text.find("invite-only") != std::string::npos) return "not_invited: " + message;
      return "gateway_refused: " + message;
    case GatewayErrorKind::unreachable: return "gateway_unreachable: " + message;
    // No code is added here, so a caller must not expect one before every message.
    case GatewayErrorKind::keychain: return message;
  }
  return message;
}

}  // namespace zelto::sap
