// How the local user interface follows and stops a pairing: the offering
// Device's sessions by code, and the joining Device's one pending join.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/src/base/async/task.hpp"
#include "base/src/json/value.hpp"

namespace zelto::app {
class App;
}

namespace zelto::pairing {

inline constexpr std::string_view pairing_cancelled_text = "Pairing cancelled";

// The session's state as JSON; an unknown code is the failed state with
// "Unknown pairing", an ordinary result.
json::Value pairing_status(app::App& app, std::string_view code);

// Takes the session out, triggers its handle and starts withdraw_pairing
// beside the caller. Nothing for an unknown code.
Task<void> remove_pairing_session(std::shared_ptr<app::App> app, std::string code);

// Triggers and empties the pending join's handle, if any.
void cancel_pairing_wait(app::App& app);

// DELETE /v1/pair/{code} with this machine's token: best effort and
// silent, every failure simply ends it.
Task<void> withdraw_pairing(std::shared_ptr<app::App> app, std::string code);

}  // namespace zelto::pairing
