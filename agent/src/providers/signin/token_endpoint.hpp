// One refresh-token grant to a sign-in server's token endpoint: the form
// POST and the whole answer, read before anyone looks at its status.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/http/http_client.hpp"
#include "base/src/json/value.hpp"

namespace zelto::agent {

// A stalled sign-in server must not hold a turn for ever.
inline constexpr std::chrono::milliseconds kTokenRefreshLimit{60000};

// A token answer is a few kilobytes; a larger one is not read to its end.
inline constexpr std::size_t kTokenAnswerLimit = 1024 * 1024;

inline constexpr std::string_view kTokenRefreshFailed = "Token refresh failed: ";
inline constexpr std::string_view kTokenRequestFailed = "Token request failed: ";
inline constexpr std::string_view kTokenResponseUnreadable = "Token response unreadable: ";
inline constexpr std::string_view kTokenRequestRejected = "Token request rejected";
inline constexpr std::string_view kNoAccessToken = "Token response has no access_token";

struct TokenAnswer {
  std::uint16_t status = 0;
  std::string body;
};

struct TokenRefreshRequest {
  std::string url;
  // The caller's lines, before "Content-Type: application/x-www-form-urlencoded".
  std::vector<http::HeaderLine> headers;
  std::string refresh_token;
  std::string client_id;
  // The whole transfer, connecting to the last byte.
  std::chrono::milliseconds limit = kTokenRefreshLimit;
};

// Checks the address (check_token_address), then POSTs grant_type=refresh_token&refresh_token={r}&client_id={c} and reads
// the whole body. Fails with "Token refresh failed: {text}" when no answer
// came, "Token response unreadable: {text}" when its body could not be read;
// both end at once when `abort` fires ("Request aborted"). Neither the form
// nor the token ever appears in a text.
Task<Result<TokenAnswer>> post_token_refresh(const http::HttpClient& client, TokenRefreshRequest request,
                                             CancellationToken abort);

// The authorization-code grant at the end of a browser sign-in.
struct TokenExchangeRequest {
  std::string url;
  std::vector<http::HeaderLine> headers;
  std::string code;
  // Byte for byte the redirect URI of the authorization URL.
  std::string redirect_uri;
  std::string client_id;
  std::string code_verifier;
  std::chrono::milliseconds limit = kTokenRefreshLimit;
};

// Checks the address, then POSTs grant_type=authorization_code&code&
// redirect_uri&client_id&code_verifier (in that order) and reads the whole
// body: "Token request failed: {text}" when no answer came, "Token response
// unreadable: {text}" when its body could not be read.
Task<Result<TokenAnswer>> post_token_exchange(const http::HttpClient& client, TokenExchangeRequest request,
                                              CancellationToken abort);

// What a rejected answer says: its "error_description" when a string, else
// its "error" when a string, else "Token request rejected".
std::string token_rejection_message(const json::Value& answer);

// The status with its reason phrase, ": " and the message.
std::string token_rejection_text(std::uint16_t status, const json::Value& answer);

// `now` plus the answer's "expires_in" when that is a non-negative integer,
// else plus `fallback` seconds.
std::uint64_t token_expiry(const json::Value& answer, std::uint64_t now, std::uint64_t fallback);

// The answer's member `name` when it is a string.
std::optional<std::string> answer_string(const json::Value& answer, std::string_view name);

}  // namespace zelto::agent
