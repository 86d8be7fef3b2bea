/*
 * Opens the script value store for one chat and bot, with a check that looks the bot up afresh
 * whenever it is called.
 */
#include "runner/src/state/app/chat_bot_scope.hpp"

#include "runner/src/state/app/app.hpp"
#include "runner/src/state/app/bots.hpp"
#include "runner/src/state/local_store/script_values.hpp"

namespace zelto::app {

std::shared_ptr<codemode::ValueStore> ChatBotScope::script_value_store() const {
  return runner_value_store(app->store, chat_id, bot_id,
                            [app = app, bot_id = bot_id] { return find_bot(*app, bot_id).has_value(); });
}

}  // namespace zelto::app
