// What a loopback sign-in listener makes of the browser's redirect: the
// outcome of a callback's query and the bytes written back to the browser.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zelto::agent {

inline constexpr std::string_view kStatusOk = "200 OK";
inline constexpr std::string_view kStatusBadRequest = "400 Bad Request";
inline constexpr std::string_view kStatusNotFound = "404 Not Found";

inline constexpr std::string_view kGrokSuccessPage =
    "<html><body style=\"font-family:-apple-system\"><h2>Signed in to Grok</h2><p>You can close this window and "
    "return to Zelto.</p></body></html>";
inline constexpr std::string_view kChatGptSuccessPage =
    "<html><body style=\"font-family:-apple-system\"><h2>Signed in to ChatGPT</h2><p>You can close this window and "
    "return to Zelto.</p></body></html>";
inline constexpr std::string_view kSignInFailedPage =
    "<html><body style=\"font-family:-apple-system\"><h2>Sign-in failed</h2><p>Go back to Zelto and try "
    "again.</p></body></html>";
inline constexpr std::string_view kNotFoundPage = "<!doctype html><title>Not found</title>Not found.";

inline constexpr std::string_view kSignInDenied = "Sign-in was denied: ";
inline constexpr std::string_view kSignInStateMismatch = "Sign-in state mismatch";
inline constexpr std::string_view kSignInTimedOut = "Timed out waiting for the browser";
inline constexpr std::string_view kSignInCancelled = "Sign-in cancelled";

// "HTTP/1.1 {status}", the cross-origin lines for `allowed_origin` when
// given ("Access-Control-Allow-Origin", "Vary: Origin"), the content type,
// length and "Connection: close", a blank line and the body; CR LF endings.
std::string build_callback_response(std::string_view status, std::string_view body,
                                    std::optional<std::string_view> allowed_origin = std::nullopt);

// The values a callback's query carried, already decoded.
struct CallbackValues {
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

// The outcome of a callback, in this order: an error value denies the
// sign-in; a missing or other state is a mismatch; a code (even an empty
// one) is taken; else nothing is decided and the flow chooses.
struct CallbackOutcome {
  enum class Kind { code, error, undecided };
  Kind kind = Kind::undecided;
  std::string text;  // the code, or the error text

  bool is_code() const { return kind == Kind::code; }
};
CallbackOutcome decide_callback(const CallbackValues& values, std::string_view expected_state);

}  // namespace zelto::agent
