/*
 * Copies the ids while the lock is held, so the result is a snapshot that later changes to the
 * pending requests do not touch.
 */
#include "runner/tests/support/pending_permission_ids.hpp"
#include "runner/src/state/app/app.hpp"


namespace zelto::testing {

std::vector<std::string> pending_permission_ids(app::App& app) {
  return app.jobs.pending_permissions.with_lock([](const jobs::PendingPermissions& pending) {
    std::vector<std::string> ids;
    for (const auto& [id, entry] : pending) ids.push_back(id);
    return ids;
  });
}

}  // namespace zelto::testing
