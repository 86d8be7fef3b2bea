// One turn's view of where it runs: a chat, a bot and the App. Made once per
// turn; the turn's tools reach the Runner through it (script values here,
// the command-run registry's session host beside it).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/src/codemode/value_store.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {


struct ChatBotScope {
  std::string chat_id;
  std::string bot_id;
  std::shared_ptr<app::App> app;

  // The value store codemode reads and writes for this chat and bot; its
  // writes are dropped once the bot has left the roster.
  std::shared_ptr<codemode::ValueStore> script_value_store() const;
};

}  // namespace zelto::jobs
