// The values a bot's scripts keep in one chat between runs (`store(key,
// value)` and `load(key)` in a script): the interface the codemode tool
// reads them through, and the host's reading and checking of a script's
// writes before they are saved.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/value.hpp"

namespace zelto::codemode {

// Key -> compact JSON text of the value, in key byte order.
using StoredValues = std::map<std::string, std::string>;

// A script's writes after reading: a key is never in both lists.
struct StoreWrites {
  std::vector<std::string> deletes;          // in the order of their entries
  std::map<std::string, json::Value> sets;  // in key byte order

  bool empty() const { return deletes.empty() && sets.empty(); }
  friend bool operator==(const StoreWrites&, const StoreWrites&) = default;
};

// Counted in bytes of UTF-8 text here; the prelude checks the same numbers
// in UTF-16 units while the script runs (`storeValueChars`,
// `storeTotalChars`), so non-ASCII text can pass there and fail here.
inline constexpr std::uint64_t store_value_limit = 262144;
inline constexpr std::uint64_t store_total_limit = 1048576;

// One chat's and one bot's stored values. Both calls are made on the
// blocking pool, so an implementation may block on its storage.
class ValueStore {
 public:
  virtual ~ValueStore() = default;
  // The stored values; a store that cannot be read gives none (and says so
  // in its log).
  virtual StoredValues load() = 0;
  // Applies the writes, deletes first. The failure is returned (and logged)
  // so that the run does not report a finished script whose values were lost.
  virtual Status save(StoreWrites writes) = 0;
};

// Reads the writes text a finished script sends: a JSON array of [key]
// (delete) and [key, json] (set) entries, later entries winning.
Result<StoreWrites> parse_store_writes(std::string_view text);

// Checks the writes against the size limits, given the values loaded at
// the start of the run; the writes pass unchanged.
Result<StoreWrites> check_store_writes(const StoredValues& stored, StoreWrites writes);

}  // namespace zelto::codemode
