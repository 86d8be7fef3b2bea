/*
 * Brings the newer entries of a remote credentials record into the local one. The ids to visit
 * come from the built-in list and the custom ids in either change-time map; for each, the two
 * times decide whether take_entry copies the remote side.
 */
#include "runner/src/state/credentials/credentials_merge.hpp"

#include <optional>
#include <set>

namespace zelto::credentials {

namespace {

// Copies the remote entry of `id` over the local one.
void take_entry(Credentials& local, const Credentials& remote, const std::string& id) {
  if (auto* field = api_key_field(local, id)) {
    *field = *api_key_field(remote, id);
  } else if (id == "chatgpt") {
    local.chatgpt = remote.chatgpt;
  } else if (id == "grok") {
    local.grok = remote.grok;
  } else if (const auto found = remote.custom.find(id); found != remote.custom.end()) {
    local.custom.insert_or_assign(id, found->second);
  } else {
    // The remote record has a time for this id but no entry, which means a disconnect; erasing an
    // id that is absent locally does nothing.
    local.custom.erase(id);
  }
}

std::optional<double> time_of(const Credentials& credentials, const std::string& id) {
  const auto found = credentials.changed_at.find(id);
  if (found == credentials.changed_at.end()) return std::nullopt;
  return found->second;
}

}  // namespace

MergeOutcome merge_credentials_by_changed_at(Credentials& local, const Credentials& remote) {
  std::vector<std::string> ids(roster::builtin_provider_ids.begin(), roster::builtin_provider_ids.end());
  std::set<std::string> custom_ids;
  for (const Credentials* side : std::initializer_list<const Credentials*>{&local, &remote}) {
    for (const auto& [id, time] : side->changed_at) {
      if (is_custom_provider_id(id)) custom_ids.insert(id);
    }
  }
  ids.insert(ids.end(), custom_ids.begin(), custom_ids.end());

  MergeOutcome outcome;
  for (const auto& id : ids) {
    const auto local_time = time_of(local, id);
    const auto remote_time = time_of(remote, id);
    if (!remote_time) {
      if (local_time) outcome.local_newer = true;
      continue;
    }
    if (!local_time || *local_time < *remote_time) {
      take_entry(local, remote, id);
      // Keeping the remote time makes a repeat harmless: local 10.0 against remote 12.5 adopts the
      // entry and stores 12.5, so merging the same record again finds equal times.
      local.changed_at[id] = *remote_time;
      outcome.adopted.push_back(id);
    } else if (*local_time > *remote_time) {
      outcome.local_newer = true;
    }
  }
  return outcome;
}

}  // namespace zelto::credentials
