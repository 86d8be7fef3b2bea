/*
 * Decides what a sign-in callback means and writes the HTTP reply to it, as functions that depend
 * on their arguments alone.
 */
#include "agent/src/providers/signin/callback_answer.hpp"

namespace zelto::agent {

std::string build_callback_response(std::string_view status, std::string_view body,
                                    std::optional<std::string_view> allowed_origin) {
  std::string text = "HTTP/1.1 ";
  text += status;
  text += "\r\n";
  if (allowed_origin) {
    text += "Access-Control-Allow-Origin: ";
    text += *allowed_origin;
    text += "\r\nVary: Origin\r\n";
  }
  text += "Content-Type: text/html; charset=utf-8\r\nContent-Length: ";
  // Content-Length counts bytes, which is what size() gives even when the UTF-8 body has
  // multi-byte characters.
  text += std::to_string(body.size());
  text += "\r\nConnection: close\r\n\r\n";
  text += body;
  return text;
}

CallbackOutcome decide_callback(const CallbackValues& values, std::string_view expected_state) {
  if (values.error) return {CallbackOutcome::Kind::error, std::string(kSignInDenied) + *values.error};
  // Tested before the code, so a code arriving with a missing or different state is not taken.
  if (!values.state || *values.state != expected_state)
    return {CallbackOutcome::Kind::error, std::string(kSignInStateMismatch)};
  if (values.code) return {CallbackOutcome::Kind::code, *values.code};
  return {};
}

}  // namespace zelto::agent
