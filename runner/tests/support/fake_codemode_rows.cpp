/*
 * Keeps script values in a map keyed by chat, bot and key, and logs the statements a write would
 * run. A write works on a copy of the rows and puts it in place at the commit, so an injected
 * failure part of the way leaves the stored rows untouched. Loading filters the same map by chat
 * and bot.
 */
#include "runner/tests/support/fake_codemode_rows.hpp"

#include "base/src/json/write.hpp"

namespace zelto::testing {

Result<std::vector<std::pair<std::string, std::string>>> FakeCodemodeValueRows::load_codemode_values(
    std::string_view chat_id, std::string_view bot_id) {
  if (fail_reads) return fail(*fail_reads);
  std::vector<std::pair<std::string, std::string>> found;
  // The map is sorted by its tuple, so one chat and bot's values come back in key order.
  for (const auto& [row, json] : rows) {
    if (std::get<0>(row) == chat_id && std::get<1>(row) == bot_id) found.emplace_back(std::get<2>(row), json);
  }
  return found;
}

Status FakeCodemodeValueRows::write_codemode_values(std::string_view chat_id, std::string_view bot_id,
                                                    const codemode::StoreWrites& writes) {
  auto changed = rows;  // committed only at the end
  auto statement_fails = [&](const std::string& key) { return fail_statement_for_key == key; };
  // Deletes run before sets, so a key present in both ends up with its new value.
  for (const auto& key : writes.deletes) {
    statements.push_back("delete " + key);
    if (statement_fails(key)) {
      statements.push_back("rollback");
      return fail("constraint failed");
    }
    changed.erase({std::string(chat_id), std::string(bot_id), key});
  }
  for (const auto& [key, value] : writes.sets) {
    std::string json = json::write_compact(value);
    // Logged before the failure check, so the failing statement itself appears just ahead of
    // "rollback".
    statements.push_back("upsert " + key + " " + json);
    if (statement_fails(key)) {
      statements.push_back("rollback");
      return fail("constraint failed");
    }
    changed[{std::string(chat_id), std::string(bot_id), key}] = json;
  }
  statements.push_back("commit");
  rows = std::move(changed);
  return ok_status();
}

}  // namespace zelto::testing
