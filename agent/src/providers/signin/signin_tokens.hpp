// The saved ChatGPT and Grok sign-ins: what the providers send and refresh,
// and what credentials.json keeps.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zelto::agent {

struct ChatGptTokens {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;
  // Sent as "chatgpt-account-id" with every request.
  std::string account_id;
  std::optional<std::string> email;
  // Whole seconds since the Unix epoch at which the access token expires.
  std::uint64_t expires_at = 0;

  friend bool operator==(const ChatGptTokens&, const ChatGptTokens&) = default;
};

struct GrokTokens {
  std::string access_token;
  std::string refresh_token;
  std::optional<std::string> id_token;
  std::optional<std::string> account_id;
  std::optional<std::string> email;
  // Whole seconds since the Unix epoch at which the access token expires.
  std::uint64_t expires_at = 0;

  friend bool operator==(const GrokTokens&, const GrokTokens&) = default;
};

}  // namespace zelto::agent
