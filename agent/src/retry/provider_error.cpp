/*
 * Puts a failed request into words, taking the server's own message out of a JSON body where there
 * is one and falling back to the body's text.
 */
#include "agent/src/retry/provider_error.hpp"

#include "base/src/http/reason_phrase.hpp"
#include "base/src/json/parse.hpp"
#include "base/src/text/utf8.hpp"
#include "base/src/text/white_space.hpp"

namespace zelto::agent {
namespace {

// Null when the member is missing or not a string. Use the pointer only while `value` lives.
const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace

std::string extract_error_message(std::string_view body) {
  if (auto parsed = json::parse(body); parsed.ok()) {
    if (const json::Value* error = parsed->find("error"); error && error->is_object()) {
      if (const auto* message = string_member(*error, "message")) return *message;
    }
    // Reached too when "error" is no object: {"error":"busy","message":"try later"} gives "try
    // later".
    if (const auto* message = string_member(*parsed, "message")) return *message;
  }
  const std::string_view trimmed = text::trim_unicode(body);
  return text::truncate_chars_with_ellipsis(trimmed, kErrorBodyChars);
}

std::string describe_provider_error(const ProviderError& error) {
  if (error.is_aborted()) return std::string(kRequestAbortedText);
  if (const auto* transport = std::get_if<ProviderError::Transport>(&error.kind))
    return std::string(kRequestFailedPrefix) + transport->message;
  const auto& http = std::get<ProviderError::Http>(error.kind);
  return http::describe_status(http.status) + ": " + extract_error_message(http.body);
}

}  // namespace zelto::agent
