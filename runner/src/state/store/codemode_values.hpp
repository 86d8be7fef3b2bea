// The values codemode scripts keep between runs, one row per (chat, bot,
// key) holding the value's compact JSON text.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/src/base/result.hpp"
#include "agent/src/codemode/value_store.hpp"
#include "runner/src/state/store/local_store.hpp"
#include "runner/src/state/store/script_values.hpp"

namespace zelto::store {

// The chat's and bot's values, key -> compact JSON text, in key order. A
// row whose text is not JSON is skipped without an error.
Result<codemode::StoredValues> load_codemode_values(LocalStore& store, std::string_view chat_id,
                                                    std::string_view bot_id);

// In one transaction: each deleted key removed in list order, then each set
// key upserted in key order, so a key both deleted and set ends set. The
// first failure rolls the whole call back; a value holding a non-finite
// number is refused before the store is touched.
Status write_codemode_values(LocalStore& store, std::string_view chat_id, std::string_view bot_id,
                             const codemode::StoreWrites& writes);

// Deletes the values of every bot not in `bot_ids`, one bot at a time, each
// deletion committing by itself; the first failure stops the rest.
Status forget_codemode_values_except(LocalStore& store, std::span<const std::string> bot_ids);
Status forget_codemode_values_of_bot(LocalStore& store, std::string_view bot_id);

// The script value rows as the local store keeps them. The store must
// outlive it.
class StoreCodemodeValueRows final : public CodemodeValueRows {
 public:
  explicit StoreCodemodeValueRows(LocalStore& store) : store_(&store) {}

  // The pairs in key order.
  Result<std::vector<std::pair<std::string, std::string>>> load_codemode_values(std::string_view chat_id,
                                                                               std::string_view bot_id) override;
  Status write_codemode_values(std::string_view chat_id, std::string_view bot_id,
                               const codemode::StoreWrites& writes) override;

 private:
  LocalStore* store_;
};

}  // namespace zelto::store
