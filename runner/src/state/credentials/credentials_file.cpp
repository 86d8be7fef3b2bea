/*
 * Reads and writes the credentials file and makes sure that connected providers carry a change
 * time. Loading reads the file, falls back to an empty record, stamps what lacks a time and, if
 * allowed, writes the result back. The merge with another Device's record depends on these times.
 */
#include "runner/src/state/credentials/credentials_file.hpp"

#include "base/src/base/log.hpp"
#include "runner/src/state/data_folder/atomic_file.hpp"
#include "runner/src/state/data_folder/checked_json_file.hpp"
#include "runner/src/state/data_folder/paths.hpp"

namespace zelto::credentials {

std::optional<Credentials> read_credentials_file(const std::filesystem::path& path) {
  return data_folder::read_checked_json_file<Credentials>(path, &read_credentials_json).record;
}

Status write_credentials_file(const std::filesystem::path& path, const Credentials& credentials) {
  Result<std::string> text = serialize_credentials_pretty(credentials);
  // A record that cannot be serialised returns here, before the file is touched.
  if (!text.ok()) return std::move(text).error();
  return data_folder::write_file_atomically(path, *text);
}

Status store_credentials(const std::filesystem::path& home, const Credentials& credentials) {
  return write_credentials_file(data_folder::credentials_json_path(home), credentials);
}

void stamp_provider_changed(Credentials& credentials, std::string_view id, const Clock& clock) {
  credentials.changed_at[std::string(id)] = clock.wall_seconds();
}

Credentials load_credentials(const std::filesystem::path& home, const Clock& clock, bool may_write) {
  const auto path = data_folder::credentials_json_path(home);
  Credentials credentials =
      data_folder::take_checked_file(data_folder::read_checked_json_file<Credentials>(path, &read_credentials_json),
                                     path, may_write, clock)
          .value_or(Credentials{});
  bool stamped = false;
  for (const auto& id : connected_provider_ids(credentials)) {
    // An existing time must stay: a fresh one would make an old entry look newest to other Devices
    // and win their merge.
    if (credentials.changed_at.contains(id)) continue;
    stamp_provider_changed(credentials, id, clock);
    stamped = true;
  }
  // Without `may_write` the new times exist only in the returned record.
  if (stamped && may_write) {
    if (Status written = write_credentials_file(path, credentials); !written.ok()) {
      log::error("zelto::credentials", saving_credentials_text, {{"error", written.error()}});
    }
  }
  return credentials;
}

}  // namespace zelto::credentials
