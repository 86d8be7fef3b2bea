/*
 * Ties a script's stored values to the rows of one chat and one bot. Loading turns those rows into
 * a key-to-JSON map, and saving passes the script's writes on to the same rows. Both use the chat
 * and bot ids fixed at construction, and both log a failure with those ids.
 */
#include "runner/src/state/store/script_values.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/state/store/codemode_values.hpp"

namespace zelto::store {

RunnerValueStore::RunnerValueStore(std::shared_ptr<CodemodeValueRows> rows, std::string chat_id, std::string bot_id,
                                   BotInRoster bot_in_roster)
    : rows_(std::move(rows)),
      chat_id_(std::move(chat_id)),
      bot_id_(std::move(bot_id)),
      bot_in_roster_(std::move(bot_in_roster)) {}

codemode::StoredValues RunnerValueStore::load() {
  auto rows = rows_->load_codemode_values(chat_id_, bot_id_);
  if (!rows.ok()) {
    log::warn(kScriptValuesTarget, kReadingStoredValues,
              {{"error", rows.error()}, {"chat_id", chat_id_}, {"bot_id", bot_id_}});
    // To the caller a failed read looks the same as a chat and bot with no stored values, so only
    // the log tells them apart.
    return {};
  }
  codemode::StoredValues values;
  for (auto& [key, json] : *rows) values.insert_or_assign(std::move(key), std::move(json));
  return values;
}

Status RunnerValueStore::save(codemode::StoreWrites writes) {
  // The roster is asked at each save, not once at construction, because the bot may leave while
  // its script runs. The skipped write still reports success.
  if (!bot_in_roster_()) return ok_status();
  Status written = rows_->write_codemode_values(chat_id_, bot_id_, writes);
  if (!written.ok()) {
    log::warn(kScriptValuesTarget, kSavingStoredValues,
              {{"error", written.error()}, {"chat_id", chat_id_}, {"bot_id", bot_id_}});
  }
  return written;
}

std::shared_ptr<codemode::ValueStore> runner_value_store(store::LocalStore& store, std::string chat_id,
                                                         std::string bot_id, RunnerValueStore::BotInRoster bot_in_roster) {
  return std::make_shared<RunnerValueStore>(std::make_shared<store::StoreCodemodeValueRows>(store), std::move(chat_id),
                                            std::move(bot_id), std::move(bot_in_roster));
}

}  // namespace zelto::store
