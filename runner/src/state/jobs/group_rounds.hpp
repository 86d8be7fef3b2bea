// Group chats answer in rounds: every bot of the chat in turn, then again
// for what the others wrote, for at most four rounds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/src/base/async/cancellation.hpp"
#include "base/src/base/async/task.hpp"
#include "runner/src/state/records/roster/bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::jobs {

inline constexpr std::uint32_t max_group_rounds = 4;

struct GroupRounds {
  std::string chat_id;
  // The user's message that opened the rounds.
  std::string anchor_message_id;
  // Mentioned bots first, each group in chat order.
  std::vector<roster::Bot> bots;
  // "room-" and a UUID: the rounds' running-turn entry, tracked already.
  std::string round_id;
  CancellationToken cancel;
};

// Holds the chat's gate for every round, runs the bots' jobs one at a time
// (here inline, or on their Runners) and finishes the round id at the end.
Task<void> run_group_rounds(std::shared_ptr<app::App> app, GroupRounds rounds);

}  // namespace zelto::jobs
