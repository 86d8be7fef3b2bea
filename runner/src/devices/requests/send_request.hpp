// Asking the Runner of a bot on another Device: the request is signed with
// this machine's key, sealed to that machine's box key, queued in the
// outbox for the sync socket and answered by a sealed Response that
// pending_requests hands back. Nothing is retried: a caller that wants
// another attempt asks again under a new id.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/state/records/roster/request.hpp"

namespace zelto::app {
class App;
}

namespace zelto::requests {

// How long the local API's forwarded operations wait for their answer.
inline constexpr std::chrono::seconds runner_request_limit{20};

inline constexpr std::string_view unknown_runner_text =
    "That bot is assigned to a Runner this Device does not know yet.";
inline constexpr std::string_view no_keys_text = "This Device has no keys yet.";
std::string no_box_key_text(std::string_view device_name);
std::string no_relay_text(std::string_view device_name);
std::string runner_offline_text(std::string_view device_name);
std::string no_answer_text(std::string_view device_name);

// "req-" and a fresh random UUID v4, lower case.
std::string new_request_id();

// Where the sealed request waits for the relay: in the store's outbox, or
// in memory for a request that means nothing once this process has ended
// (a tunnel's chunks: relay_link::queue_passing_envelope).
enum class Queueing : std::uint8_t { outbox, in_memory };

// Sends the verb and body to the Runner with that Device id and waits at
// most `limit` for its Response: its body, or its error word for word, or
// the text of the first step that failed (the Device unknown or without a
// box key, no relay, the Runner offline, no keys, sealing, the outbox).
// Nothing is signed, sealed or queued when the Device cannot be reached,
// and no waiter is left behind in any case.
Task<Result<json::Value>> send_request_to_runner(app::App& app, std::string runner_id, std::string verb,
                                                 json::Value body, std::chrono::seconds limit,
                                                 Queueing queueing = Queueing::outbox);

}  // namespace zelto::requests
