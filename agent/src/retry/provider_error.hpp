// Why a provider request failed, and the words in which that is told.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace zelto::agent {

inline constexpr std::string_view kRequestAbortedText = "Request aborted";
inline constexpr std::string_view kRequestFailedPrefix = "Request failed: ";
// extract_error_message keeps at most this many characters of a plain body.
inline constexpr std::size_t kErrorBodyChars = 300;

struct ProviderError {
  // The abort signal fired before or during an attempt, or during a wait.
  struct Aborted {
    friend bool operator==(const Aborted&, const Aborted&) = default;
  };
  // No response came (connection, TLS, time-out or send failure); the HTTP
  // layer's description of it.
  struct Transport {
    std::string message;
    friend bool operator==(const Transport&, const Transport&) = default;
  };
  // A response whose status lies outside 200-299, with its body as text.
  struct Http {
    std::uint16_t status = 0;
    std::string body;
    friend bool operator==(const Http&, const Http&) = default;
  };

  std::variant<Aborted, Transport, Http> kind;

  bool is_aborted() const { return std::holds_alternative<Aborted>(kind); }
  friend bool operator==(const ProviderError&, const ProviderError&) = default;
};

// The message a JSON error body carries ("error"."message", else "message",
// unchanged even when empty); otherwise the trimmed body, cut after 300
// characters with "…".
std::string extract_error_message(std::string_view body);

// "Request aborted", "Request failed: {message}", or
// "{code} {reason phrase}: {extracted message}" ("<unknown status code>" for
// a code without a phrase).
std::string describe_provider_error(const ProviderError& error);

}  // namespace zelto::agent
