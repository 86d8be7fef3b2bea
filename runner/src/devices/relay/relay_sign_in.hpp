// Signing in to the relay: the machine signs the relay's challenge (the
// nonce's characters, not decoded) and gets a bearer token, cached until 60
// seconds before it expires. Nothing here reacts to a 401: the caller that
// meets one forgets the token, and its next call signs in.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "runner/src/devices/relay/relay_call_error.hpp"
#include "runner/src/devices/relay/relay_client_state.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::relay {

inline constexpr std::string_view no_nonce_text = "no nonce";
inline constexpr std::string_view no_token_text = "no token";
inline constexpr std::string_view bad_nonce_text = "bad nonce";
// The machine key that signs in also signs jobs and requests, whose signed
// bytes always begin with "{": signing only short base64url texts keeps a
// relay from passing such bytes off as a challenge.
inline constexpr std::size_t min_nonce_length = 16;
inline constexpr std::size_t max_nonce_length = 128;
// A token whose reply gives no usable expiry is trusted this long.
inline constexpr std::int64_t default_token_lifetime_secs = 600;
// A token is renewed this long before it expires.
inline constexpr std::int64_t token_renewal_margin_secs = 60;

// 16 to 128 characters of letters, digits, "-" and "_".
bool is_well_formed_nonce(std::string_view nonce);

// Challenge, then verify; the token replaces whatever was cached. A failure
// leaves the cache as it was. A URL that check_secret_url refuses fails
// before any request; a nonce that is not well formed fails with
// "bad nonce" and is not signed.
Task<RelayResult<std::string>> sign_in_to_relay(const RelayClientState& state, std::string relay,
                                                keys::MachineKeys keys);

// The cached token while now < expires_at − 60, else a new sign-in.
Task<RelayResult<std::string>> relay_access_token(const RelayClientState& state, std::string relay,
                                                  keys::MachineKeys keys);

}  // namespace zelto::relay
