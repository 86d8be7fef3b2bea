// The pairing string: the one line the offering Device shows and the user
// carries to the joining Device. It names the relay, the identity, the
// one-time key the join is sealed to and the relay's code for this pairing.
#pragma once

#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::pairing {

inline constexpr std::string_view not_a_pairing_string_text = "That is not a Zelto pairing string";
inline constexpr std::string_view missing_field_text = "Pairing string is missing a field";

// The version a string announces when its reply carries `auth`.
inline constexpr std::string_view authenticated_reply_version = "2";

struct PairingString {
  std::string relay;
  // The identity's Ed25519 public key, base64url.
  std::string id;
  // The pairing public key (X25519, base64url) the request is sealed to.
  std::string ek;
  // The relay's pairing code.
  std::string n;
  // "2" when the offering Device authenticates its reply; empty otherwise.
  std::string v;

  friend bool operator==(const PairingString&, const PairingString&) = default;
};

// "zelto://pair?relay=…&id=…&ek=…&n=…&v=2", each value percent-encoded.
std::string build_pairing_string(std::string_view relay, std::string_view id, std::string_view ek,
                                 std::string_view n);

// Tolerant: white space around the text, anything before "pair?", any
// order, unknown keys and repeated keys (the last one wins) are accepted;
// the values are percent-decoded ("+" stays) and read as UTF-8 with
// U+FFFD for what does not decode. The values' forms are checked where
// they are used.
Result<PairingString> parse_pairing_string(std::string_view text);

}  // namespace zelto::pairing
