/*
 * Answers bot memory requests with fixed JSON and logs them under a mutex, since requests and the
 * test may run on different threads.
 */
#include "runner/tests/support/scripted_memory.hpp"

namespace zelto::testing {

Result<json::Value> ScriptedMemory::serve_memory_read(app::App&, const roster::Bot& bot) {
  // The wait precedes record, so a held read is not yet in calls(). A promise gives out its future
  // once, which allows one "slow" read per object.
  if (bot.id == "slow") gate_.get_future().wait();
  record("read " + bot.id);
  json::Object answer;
  answer.set("read", bot.id);
  return json::Value(std::move(answer));
}

Result<json::Value> ScriptedMemory::serve_memory_edit(app::App&, const roster::Bot& bot, std::string_view text,
                                                      std::optional<std::string> expected_hash) {
  record("edit " + bot.id + " " + std::string(text) + " " + expected_hash.value_or("(none)"));
  json::Object answer;
  answer.set("hash", "h2");
  return json::Value(std::move(answer));
}

std::vector<std::string> ScriptedMemory::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void ScriptedMemory::record(std::string call) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(call));
}

}  // namespace zelto::testing
