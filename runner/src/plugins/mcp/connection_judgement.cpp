/*
 * Turns a failed handshake's error into two verdicts, whether the server wants a sign-in and
 * whether another attempt is worth making, and works out when saved tokens run out. Both verdicts
 * go through the structured transport causes in order and fall back on searching the error's text
 * when no cause decides. Nothing here keeps state or takes a lock.
 */
#include "runner/src/plugins/mcp/connection_judgement.hpp"

#include <cmath>
#include <string_view>

#include "base/src/text/lower_case.hpp"

namespace zelto::mcp {
namespace {

// Accepts null, so callers can pass the result of find() straight in; a missing member and one of
// the wrong type both give none.
std::optional<double> finite_number(const json::Value* value) {
  if (value == nullptr || !value->is_number()) return std::nullopt;
  std::optional<double> number = value->as_f64();
  if (!number || !std::isfinite(*number)) return std::nullopt;
  return number;
}

// The status that follows an "HTTP " in the text, when one reads as three
// digits (after an optional "+") that are worth retrying.
bool text_names_retryable_status(std::string_view text) {
  constexpr std::string_view marker = "HTTP ";
  for (std::size_t at = text.find(marker); at != std::string_view::npos;) {
    const std::size_t start = at + marker.size();
    const std::size_t next = text.find(marker, start);
    // The slice stops at the next marker, so "HTTP HTTP 503" first yields an empty slice and then
    // "503". A status that is not worth retrying does not end the search, as a later one may be.
    std::string_view rest = text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start);
    if (rest.size() >= 3) {
      std::string_view digits = rest.substr(0, 3);
      if (digits.starts_with('+')) digits.remove_prefix(1);
      int status = 0;
      bool number = !digits.empty();
      for (char c : digits) {
        if (c < '0' || c > '9') number = false;
        status = status * 10 + (c - '0');
      }
      if (number && is_retryable_status(status)) return true;
    }
    at = next;
  }
  return false;
}

}  // namespace

bool is_retryable_status(int status) {
  return status == 408 || status == 429 || (status >= 500 && status <= 599 && status != 501);
}

std::optional<std::string> is_auth_required_error(const McpError& error) {
  if (error.kind == McpErrorKind::transport) {
    for (const TransportCause& cause : error.causes) {
      if (cause.kind == TransportCauseKind::auth_required || cause.kind == TransportCauseKind::insufficient_scope)
        return cause.challenge;
      // An empty string still means that a sign-in is needed; only nullopt means that the failure
      // is about something else.
      if (cause.kind == TransportCauseKind::http_status && cause.status == 401) return std::string();
    }
  }
  const std::string lowered = text::lower_full(error.text());
  if (lowered.find("auth required") != std::string::npos || lowered.find("401 unauthorized") != std::string::npos)
    return std::string();
  return std::nullopt;
}

bool is_retryable_connect_error(const McpError& error) {
  std::string text = error.text();
  if (error.kind == McpErrorKind::transport) {
    for (const TransportCause& cause : error.causes) {
      switch (cause.kind) {
        case TransportCauseKind::connect_failure:
        case TransportCauseKind::time_out:
          return true;
        case TransportCauseKind::http_status:
          // A known status settles the verdict, whatever later causes or the text say. Without
          // one, the cause's text joins the text searched below.
          if (cause.status) return is_retryable_status(*cause.status);
          break;
        default:
          break;
      }
      // The line break keeps a marker from forming across the seam of two texts.
      text += '\n';
      text += cause.text;
    }
  }
  if (text_names_retryable_status(text)) return true;
  return text.find("error sending request") != std::string::npos;
}

std::optional<double> compute_saved_token_expiry(const json::Value& saved_sign_in) {
  const json::Value* tokens = saved_sign_in.find("tokens");
  if (tokens == nullptr || !tokens->is_object()) return std::nullopt;
  const std::optional<double> signed_in_at = finite_number(saved_sign_in.find("signed_in_at"));
  const std::optional<double> expires_in = finite_number(tokens->find("expires_in"));
  // For example, signed_in_at 1000 and expires_in 3600 give 4600; a lifetime of 0 gives none.
  if (!signed_in_at || !expires_in || !(*expires_in > 0)) return std::nullopt;
  return *signed_in_at + *expires_in;
}

}  // namespace zelto::mcp
