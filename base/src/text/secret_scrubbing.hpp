// Hiding credentials in text that is kept or shown: what a bot copies into
// its memory files, and what other programs and servers write (error
// bodies, stderr lines) before it reaches a log line or an error text. Runs
// of text that look like private keys, provider and cloud keys, tokens or
// passwords become a marker that tells how long they were.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace zelto::text {

// `text` with every private-key block, "sk-" key, AWS access key id,
// GitHub or Slack token, bearer credential and JSON Web Token replaced by
// "«redacted {N} chars»" (N counting characters), then the value of every
// "password: …", "api_key=…", "token=…" and the like. A value already
// replaced stays as it is, so scrubbing again changes nothing. Bytes that
// are not UTF-8 become U+FFFD first. Safe from any thread.
std::string redact_secrets(std::string_view text);

// A known value shorter than this is ordinary text as often as a secret
// (a port, a short name), so it is never replaced.
inline constexpr std::size_t shortest_known_secret = 8;

// Like redact_secrets, after replacing every occurrence of each of
// `known_values` (the secrets this program holds, whatever their shape) by
// the same marker; longer values first, so a value that holds another is
// hidden whole. Values shorter than shortest_known_secret are passed over.
std::string redact_secrets(std::string_view text, std::span<const std::string> known_values);

}  // namespace zelto::text
