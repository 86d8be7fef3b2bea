// The joining side: a Device without an identity answers a pairing string
// with new machine keys sealed to it, waits for the offering Device's
// reply and becomes a member of the identity it names.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"
#include "runner/src/devices/pairing/pair_records.hpp"
#include "runner/src/devices/pairing/pairing_string.hpp"
#include "runner/src/state/keys/key_set.hpp"

namespace zelto::app {
class App;
}

namespace zelto::pairing {

inline constexpr std::string_view already_paired_text = "This Device already belongs to an identity.";
inline constexpr std::string_view code_withdrawn_text =
    "The other Device stopped waiting on this code. Get a fresh one from it.";
inline constexpr std::string_view code_used_text =
    "This code was already used. Each code pairs one Device; get a fresh one from the other Device.";
inline constexpr std::string_view no_answer_text = "The other Device did not answer in time";
inline constexpr std::string_view other_identity_text =
    "The reply came from a different identity than the pairing string";
inline constexpr std::string_view unauthenticated_reply_text =
    "The reply is not from the Device that showed the pairing string";

// Owns the pending-join slot: a newer join or pair.abort ends this one with
// "Pairing cancelled". The result is {"id","identity_id","name","os"}.
Task<Result<json::Value>> join_by_pairing_string(std::shared_ptr<app::App> app, std::string text,
                                                 std::optional<std::string> device_name);

// The exchange itself; nothing in the App or on disk changes before the
// reply has been checked.
Task<Result<json::Value>> exchange_pairing_code(std::shared_ptr<app::App> app, std::string text,
                                                std::optional<std::string> device_name);

// Polls GET {relay}/v1/pair/{n}/reply until a reply comes, and opens it.
Task<Result<PairReply>> wait_for_pair_reply(app::App& app, std::string relay, std::string n,
                                            const keys::MachineKeys& keys);

}  // namespace zelto::pairing
