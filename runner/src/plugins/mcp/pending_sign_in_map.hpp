// The browser sign-ins that wait for their callback, one per plugin, each
// under the random id that tells it from an earlier or later sign-in of the
// same plugin. The mutex is held for one map operation only.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "runner/src/plugins/mcp/sign_in_records.hpp"

namespace zelto::mcp {

class PendingSignInMap {
 public:
  // Keeps `entry` under the plugin, answering the entry it replaces.
  std::unique_ptr<PendingServerSignIn> put(std::string plugin_id, std::string sign_in_id,
                                           std::unique_ptr<PendingServerSignIn> entry) {
    std::lock_guard lock(mutex_);
    Slot& slot = entries_[std::move(plugin_id)];
    slot.sign_in_id = std::move(sign_in_id);
    return std::exchange(slot.entry, std::move(entry));
  }

  // The plugin's entry, removed, when it carries `sign_in_id`; else none
  // and nothing changes.
  std::unique_ptr<PendingServerSignIn> take(std::string_view plugin_id, std::string_view sign_in_id) {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(plugin_id));
    if (found == entries_.end() || found->second.sign_in_id != sign_in_id) return nullptr;
    std::unique_ptr<PendingServerSignIn> entry = std::move(found->second.entry);
    entries_.erase(found);
    return entry;
  }

  // The plugin's current sign-in id, if one waits.
  std::optional<std::string> current_id(std::string_view plugin_id) const {
    std::lock_guard lock(mutex_);
    auto found = entries_.find(std::string(plugin_id));
    if (found == entries_.end()) return std::nullopt;
    return found->second.sign_in_id;
  }

 private:
  struct Slot {
    std::string sign_in_id;
    std::unique_ptr<PendingServerSignIn> entry;
  };
  mutable std::mutex mutex_;
  std::map<std::string, Slot> entries_;
};

}  // namespace zelto::mcp
