// Hiding credentials that a bot copies into its memory files: runs of text
// that look like private keys, provider and cloud keys, tokens or passwords
// become a marker that tells how long they were.
#pragma once

#include <string>
#include <string_view>

namespace zelto::memory {

// `text` with every private-key block, "sk-" key, AWS access key id,
// GitHub or Slack token, bearer credential and JSON Web Token replaced by
// "«redacted {N} chars»" (N counting characters), then the value of every
// "password: …", "api_key=…", "token=…" and the like. A value already
// replaced stays as it is, so scrubbing again changes nothing. Bytes that
// are not UTF-8 become U+FFFD first. Safe from any thread.
std::string redact_secrets(std::string_view text);

}  // namespace zelto::memory
