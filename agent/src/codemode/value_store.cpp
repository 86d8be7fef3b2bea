/*
 * Reads a script's store writes and measures what the chat's stored values would come to with
 * them. parse_store_writes folds the entries in order, so a key ends as a delete or a set but not
 * both. check_store_writes relies on that when it applies the deletes and then the sets to a map
 * of sizes.
 */
#include "agent/src/codemode/value_store.hpp"

#include <algorithm>
#include <string>

#include "base/src/json/parse.hpp"
#include "base/src/json/record.hpp"
#include "base/src/json/scalar_text.hpp"
#include "base/src/json/write.hpp"

namespace zelto::codemode {
namespace {

std::string quoted(std::string_view key) {
  std::string out;
  json::write_json_string(out, key);
  return out;
}

}  // namespace

Result<StoreWrites> parse_store_writes(std::string_view text) {
  auto entries = json::from_json<std::vector<std::vector<std::string>>>(text);
  if (!entries.ok()) return fail("they could not be read (" + entries.error().message() + ")");

  StoreWrites writes;
  for (auto& entry : *entries) {
    if (entry.size() == 1) {
      // The last entry for a key wins, so a delete cancels an earlier set.
      writes.sets.erase(entry[0]);
      writes.deletes.push_back(std::move(entry[0]));
    } else if (entry.size() == 2) {
      // A key deleted twice stands in the list twice; std::erase removes both.
      std::erase(writes.deletes, entry[0]);
      auto value = json::parse(entry[1]);
      if (!value.ok()) {
        return fail("the value of " + quoted(entry[0]) + " could not be read (" + value.error().message() + ")");
      }
      writes.sets.insert_or_assign(std::move(entry[0]), std::move(*value));
    } else {
      return fail("they could not be read");
    }
  }
  return writes;
}

Result<StoreWrites> check_store_writes(const StoredValues& stored, StoreWrites writes) {
  std::map<std::string_view, std::uint64_t> sizes;
  for (const auto& [key, json] : stored) sizes[key] = key.size() + json.size();
  for (const auto& key : writes.deletes) sizes.erase(key);
  for (const auto& [key, value] : writes.sets) {
    // The value limit leaves out the key, while the total below counts key and value. A length
    // equal to the limit passes.
    std::uint64_t length = json::write_compact(value).size();
    if (length > store_value_limit) {
      return fail("the value of " + quoted(key) + " is over " + std::to_string(store_value_limit) +
                  " characters of JSON");
    }
    // Assignment replaces the stored size: with key "a", going from 1 to 22 changes 2 into 3, not
    // 5.
    sizes[key] = key.size() + length;
  }
  std::uint64_t total = 0;
  for (const auto& [key, size] : sizes) total += size;
  if (total > store_total_limit) {
    return fail("the stored values would pass " + std::to_string(store_total_limit) + " characters of JSON");
  }
  return writes;
}

}  // namespace zelto::codemode
