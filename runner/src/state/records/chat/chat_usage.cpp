/*
 * Adds a turn's tokens and cost to a chat's running usage and converts that usage to and from
 * JSON. `record_turn_usage` does not call `has_tokens`, so a caller that leaves out empty turns
 * must ask first.
 */
#include "runner/src/state/records/chat/chat_usage.hpp"

#include <cmath>

namespace zelto::chat {

// Cost is not looked at: a turn with a cost but no counts gives false.
bool has_tokens(const TurnUsage& turn) {
  return turn.total_tokens != 0 || turn.input != 0 || turn.output != 0 || turn.cache_read != 0 ||
         turn.cache_write != 0;
}

const ChatUsage& record_turn_usage(std::optional<ChatUsage>& usage, const TurnUsage& turn,
                                   std::uint64_t context_window, std::string_view model_id, double now) {
  if (!usage) usage.emplace();
  ChatUsage& u = *usage;
  // With input 100, cache read 900, cache write 50, output 200 and no total, the prompt is 1050
  // and the context 1250.
  const std::uint64_t prompt = add_saturating(add_saturating(turn.input, turn.cache_read), turn.cache_write);
  u.context_tokens = turn.total_tokens != 0 ? turn.total_tokens : add_saturating(prompt, turn.output);
  u.context_window = context_window;
  u.input_tokens = add_saturating(u.input_tokens, prompt);
  u.output_tokens = add_saturating(u.output_tokens, turn.output);
  u.cache_read_tokens = add_saturating(u.cache_read_tokens, turn.cache_read);
  // A non-finite cost would be written as null and the row could not be read
  // back, which would stop the whole store from loading.
  const double cost = u.cost_usd + turn.total_cost;
  // When the sum is not finite the old cost stays, but the turn and its tokens still count.
  if (std::isfinite(cost)) u.cost_usd = cost;
  u.turns = add_saturating(u.turns, 1);
  u.model.assign(model_id);
  u.updated_at = now;
  return u;
}

void write_chat_usage_json(std::string& out, const ChatUsage& usage) { json::append_json(out, usage); }

json::Value write_chat_usage_value(const ChatUsage& usage) { return json::to_value(usage); }

Result<ChatUsage> read_chat_usage_json(std::string_view text) { return json::from_json<ChatUsage>(text); }

}  // namespace zelto::chat
