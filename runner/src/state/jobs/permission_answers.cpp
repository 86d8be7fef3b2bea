/*
 * Settles waiting permission requests by taking their entries out of the shared map under its lock
 * and then sending the outcome. Finding and removing an entry happen in one hold of the lock, so
 * when an answer and a new user message come together, whichever takes the entry first decides the
 * outcome.
 */
#include "runner/src/state/jobs/permission_answers.hpp"

#include <string>
#include <utility>
#include <vector>

#include "runner/src/state/jobs/jobs_room.hpp"

namespace zelto::jobs {

std::optional<PermissionOutcome> permission_outcome_of_word(std::string_view word) {
  if (word == "once" || word == "allow" || word == "allowed") return PermissionOutcome::allow;
  if (word == "always") return PermissionOutcome::always;
  if (word == "deny" || word == "denied") return PermissionOutcome::deny;
  return std::nullopt;
}

bool answer_permission_request(app::App& app, std::string_view message_id, PermissionOutcome outcome) {
  std::optional<PendingPermission> entry;
  jobs::room(app).pending_permissions.with_lock([&](PendingPermissions& pending) {
    auto found = pending.find(std::string(message_id));
    if (found == pending.end()) return;
    // Moved out before the erase, which would otherwise destroy the sender with its question
    // unanswered.
    entry = std::move(found->second);
    pending.erase(found);
  });
  return entry && entry->answer.send(outcome);
}

void cancel_permission_requests(app::App& app, std::string_view chat_id) {
  std::vector<PendingPermission> entries;
  jobs::room(app).pending_permissions.with_lock([&](PendingPermissions& pending) {
    for (auto found = pending.begin(); found != pending.end();) {
      if (found->second.chat_id == chat_id) {
        entries.push_back(std::move(found->second));
        // erase returns the entry after the removed one, so this branch must not advance again.
        found = pending.erase(found);
      } else {
        ++found;
      }
    }
  });
  for (PendingPermission& entry : entries) entry.answer.send(PermissionOutcome::superseded);
}

}  // namespace zelto::jobs
