// Settling the permission requests that wait in the App's
// pending_permissions from outside the call that waits: an answer from any
// of the user's Devices, or a new user message in the chat. Each takes the
// pending lock for one map operation and sends after releasing it.
#pragma once

#include <optional>
#include <string_view>

#include "runner/src/state/jobs/pending_permissions.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

inline constexpr std::string_view decision_words_text = "decision is allow, always, or deny";

// "once", "allow" and "allowed" allow; "always"; "deny" and "denied" deny;
// none for any other word.
std::optional<PermissionOutcome> permission_outcome_of_word(std::string_view word);

// Hands the outcome to the call waiting on the card: true when it took it,
// false without such a request or when the waiting side is gone.
bool answer_permission_request(app::App& app, std::string_view message_id, PermissionOutcome outcome);

// Every request of the chat ends as superseded (a user message arrived).
void cancel_permission_requests(app::App& app, std::string_view chat_id);

}  // namespace zelto::jobs
