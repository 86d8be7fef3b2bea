/*
 * Decides by time stamps whether a roster or message is newer than what this Device already holds
 * or deleted. The marks live in the roster state passed in, and nothing here locks or saves it.
 */
#include "runner/src/state/app/replay_marks.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace zelto::app {
namespace {

// A millisecond: far above the rounding of a stamp's text, far below any
// clock difference that matters to a person.
constexpr double stamp_step = 0.001;

}  // namespace

double take_roster_stamp(store::RosterState& state, double now) {
  // With 100.0 held, a clock at 105.0 gives 105.0 and one at 90.0 gives 100.001. A clock value
  // that is not finite also gives the held stamp plus one step.
  const double stamp = std::isfinite(now) ? std::max(now, state.roster_stamp + stamp_step) : state.roster_stamp + stamp_step;
  state.roster_stamp = stamp;
  return stamp;
}

bool is_newer_roster(const store::RosterState& state, double updated_at) {
  if (state.roster_stamp <= 0) return true;
  return std::isfinite(updated_at) && updated_at > state.roster_stamp;
}

void remember_chat_deletions(store::RosterState& state, std::span<const std::string> chat_ids, double at) {
  auto& deleted = state.deleted_chats;
  for (const std::string& chat_id : chat_ids) {
    const auto [found, added] = deleted.emplace(chat_id, at);
    if (!added) found->second = std::max(found->second, at);
  }
  // The new marks are added before the trim, so a deletion older than all those kept can itself be
  // the one dropped.
  while (deleted.size() > store::max_deleted_chats) {
    const auto oldest = std::min_element(deleted.begin(), deleted.end(),
                                         [](const auto& a, const auto& b) { return a.second < b.second; });
    deleted.erase(oldest);
  }
}

bool predates_chat_deletion(const store::RosterState& state, const chat::Message& message) {
  if (state.deleted_chats.empty()) return false;
  const auto found = state.deleted_chats.find(message.chat_id);
  // Written as a negation so that an equal time, or one that is not a number, counts as predating
  // the deletion.
  return found != state.deleted_chats.end() && !(message.created_at > found->second);
}

}  // namespace zelto::app
