// credentials.json in the data folder: read once when the App opens, stamped
// where a connected provider has no change time, and written back after
// every change. Keys and tokens are never logged.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "base/src/base/async/clock.hpp"
#include "base/src/base/result.hpp"
#include "runner/src/state/credentials/credentials.hpp"

namespace zelto::credentials {

inline constexpr std::string_view saving_credentials_text = "saving credentials";

// The file's record; none when it is missing, unreadable or invalid.
std::optional<Credentials> read_credentials_file(const std::filesystem::path& path);

// The pretty form, written atomically (private to the user); the write's
// error, or the serialiser's for a time that is not finite.
Status write_credentials_file(const std::filesystem::path& path, const Credentials& credentials);

// write_credentials_file on the data folder's credentials.json.
Status store_credentials(const std::filesystem::path& home, const Credentials& credentials);

// Sets `changed_at`[id] to the clock's seconds since 1970 (0 before 1970).
void stamp_provider_changed(Credentials& credentials, std::string_view id, const Clock& clock);

// The data folder's record, the default one when the file is missing or
// invalid; never fails. An invalid file is reported and, with `may_write`,
// set aside as credentials.json.bad-{unix seconds} (take_checked_file), so
// the next connect writes a new file beside the old secrets instead of
// over them. Each connected provider without a change time is stamped now,
// reading the clock anew for each; with `may_write` the file is then
// written once (a failed write is logged ERROR "saving credentials" under
// zelto::credentials and the stamped record is used all the same). Beside
// a running serve `may_write` is false: the file is that serve's.
Credentials load_credentials(const std::filesystem::path& home, const Clock& clock, bool may_write = true);

}  // namespace zelto::credentials
