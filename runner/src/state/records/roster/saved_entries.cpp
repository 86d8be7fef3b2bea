/*
 * Copies the entries that survive the test into a new list, so the caller's own list stays as it
 * was.
 */
#include "runner/src/state/records/roster/saved_entries.hpp"

#include <algorithm>

namespace zelto::roster {
namespace {

// A missing or non-boolean `saved`, or an `id` that is not a string, keeps the entry: in doubt
// nothing is removed.
bool is_dropped(const json::Value& entry, std::span<const std::string> ids) {
  const json::Value* saved = entry.find("saved");
  if (saved == nullptr || !saved->is_bool() || !saved->as_bool()) return false;
  const json::Value* id = entry.find("id");
  if (id == nullptr || !id->is_string()) return false;
  return std::find(ids.begin(), ids.end(), id->as_string()) != ids.end();
}

}  // namespace

json::Array drop_saved_entries(const json::Array& entries, std::span<const std::string> ids) {
  json::Array kept;
  for (const json::Value& entry : entries) {
    if (!is_dropped(entry, ids)) kept.push_back(entry);
  }
  return kept;
}

}  // namespace zelto::roster
