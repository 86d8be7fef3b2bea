// The Runner's value store of scripts: one chat's and one bot's rows of the
// local store's codemode_store table, seen as the codemode tool's
// ValueStore.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/codemode/value_store.hpp"

namespace zelto::store {

class LocalStore;

// The local store's operations on script values. The store binds it; tests
// use an in-memory fake.
class CodemodeValueRows {
 public:
  virtual ~CodemodeValueRows() = default;
  // The (key, json) pairs of the chat's and bot's rows.
  virtual Result<std::vector<std::pair<std::string, std::string>>> load_codemode_values(std::string_view chat_id,
                                                                                       std::string_view bot_id) = 0;
  // In one transaction: each deleted key removed, then each set key written
  // with its value's compact JSON (inserted or replaced). A failing
  // statement rolls the whole transaction back and is returned.
  virtual Status write_codemode_values(std::string_view chat_id, std::string_view bot_id,
                                       const codemode::StoreWrites& writes) = 0;
};

inline constexpr std::string_view kScriptValuesTarget = "zelto::scripts";
inline constexpr std::string_view kReadingStoredValues = "reading a script's stored values";
inline constexpr std::string_view kSavingStoredValues = "saving a script's stored values";

class RunnerValueStore final : public codemode::ValueStore {
 public:
  // Whether the bot is still in the roster when a script's writes are saved.
  using BotInRoster = std::function<bool()>;

  RunnerValueStore(std::shared_ptr<CodemodeValueRows> rows, std::string chat_id, std::string bot_id,
                   BotInRoster bot_in_roster);

  // A failing read is logged (WARN) and gives no values.
  codemode::StoredValues load() override;
  // Writes nothing once the bot has left the roster; a failing write is
  // logged (WARN) and returned.
  Status save(codemode::StoreWrites writes) override;

 private:
  std::shared_ptr<CodemodeValueRows> rows_;
  std::string chat_id_;
  std::string bot_id_;
  BotInRoster bot_in_roster_;
};

// The Runner's store of one chat's and one bot's script values, over the
// local store (which must outlive it).
std::shared_ptr<codemode::ValueStore> runner_value_store(LocalStore& store, std::string chat_id,
                                                         std::string bot_id, RunnerValueStore::BotInRoster bot_in_roster);

}  // namespace zelto::store
