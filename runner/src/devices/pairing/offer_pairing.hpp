// The offering side: this Device, a member of an identity, opens a pairing
// at the relay, shows its string, and admits the one Device that answers
// under the code within ten minutes.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::pairing {

inline constexpr std::string_view set_relay_first_text = "Set a relay URL first. Pairing runs through the relay.";
inline constexpr std::string_view no_identity_text = "No identity on this Device";
inline constexpr std::string_view newer_relay_needed_text =
    "Pairing from this Device needs a newer relay. Update the relay, or pair from the computer that created or "
    "restored the identity.";
inline constexpr std::string_view nobody_joined_text = "Nobody joined within ten minutes";
inline constexpr std::string_view pairing_vanished_text = "pairing vanished";
inline constexpr std::string_view bad_joining_key_text = "joining Device sent a bad key";
inline constexpr std::string_view metadata_mismatch_text = "joining Device's metadata does not match its key";

// The lowest relay protocol that lets a Device without the identity's
// secret register the joining machine.
inline constexpr std::uint32_t min_pairing_protocol = 2;
inline constexpr std::chrono::seconds pairing_wait_limit{600};
inline constexpr std::chrono::milliseconds pairing_poll_interval{1500};

struct PairingOffer {
  std::string nonce;
  std::string pairing_string;
};

// Opens the pairing and starts its wait task beside the caller; after a
// failure there is no session, task or key.
Task<Result<PairingOffer>> start_pairing(std::shared_ptr<app::App> app);

// The detached wait: admits the joining Device unless nobody posts within
// the limit or the handle is triggered first; stores the outcome in the
// session if it is still there, and wipes the pairing secret.
Task<void> wait_for_pair_join(std::shared_ptr<app::App> app, std::string relay, std::string code,
                              CancellationToken cancel);

// One join: the Device summary ({"id","model","name","os"}) or the
// failure's message.
Task<Result<json::Value>> admit_joining_device(std::shared_ptr<app::App> app, std::string relay, std::string code);

}  // namespace zelto::pairing
