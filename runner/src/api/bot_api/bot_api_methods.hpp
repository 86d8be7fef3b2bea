// Registers the bot, bot memory, routine and auto-review methods of the
// local API. The standard registry holds the bot, memory, routine and
// auto-review methods.
#pragma once

#include "runner/src/api/bot_api/bot_method_bindings.hpp"
#include "runner/src/api/local_api/method_registry.hpp"
#include "runner/src/state/bot_api/bot_method_services.hpp"

namespace zelto::bot_api {

// bots.create, bots.update, bots.delete and auto_review.set.
void register_bot_methods(local_api::MethodRegistry& registry, BotApiSeams seams = default_bot_api_seams());
// bots.memory and bots.memory.write; `seams.memory` and `seams.runners` set.
void register_bot_memory_methods(local_api::MethodRegistry& registry, BotApiSeams seams);
// The five routines.* methods; `seams.routines` set.
void register_routine_methods(local_api::MethodRegistry& registry, BotApiSeams seams);

}  // namespace zelto::bot_api
