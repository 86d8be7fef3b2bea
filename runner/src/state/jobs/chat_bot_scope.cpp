/*
 * Ties a chat and bot to their script value store. The roster check captures its own App pointer
 * and bot id, so it can outlive this scope.
 */
#include "runner/src/state/jobs/chat_bot_scope.hpp"

#include "runner/src/state/app/app_fields.hpp"
#include "runner/src/state/roster/bots.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/script_values.hpp"

namespace zelto::jobs {

std::shared_ptr<codemode::ValueStore> ChatBotScope::script_value_store() const {
  return store::runner_value_store(app::store(*app), chat_id, bot_id,
                            [app = app, bot_id = bot_id] { return roster::find_bot(*app, bot_id).has_value(); });
}

}  // namespace zelto::jobs
