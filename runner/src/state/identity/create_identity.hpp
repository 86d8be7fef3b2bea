// Creating an identity on this Device: every secret is made here, without
// the relay; the result is the backup phrase, which is the identity.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "runner/src/state/identity/lead_bot.hpp"

namespace zelto::app {
class App;
}

namespace zelto::identity {

// "This Device already has an identity. Remove {home} first.", the path's
// bytes read as UTF-8 (invalid sequences as U+FFFD).
std::string identity_exists_text(const std::filesystem::path& home);

// Draws the master secret, the machine secret and the account key (in that
// order), writes identity.json then machine.json (`registered` false, the
// relay URL in force), empties the roster and the store, enters this
// Device, queues the account key sealed to the identity's content key (kind
// "key"), publishes the machine blob, creates the lead bot through
// `add_bot`, announces identity.changed and a snapshot, and gives the 13
// groups of the backup phrase. A failure once the records are in the App
// takes them out again and deletes the files this attempt wrote: the
// phrase was never shown, so such an identity could never be backed up.
Result<std::vector<std::string>> create_identity(app::App& app, std::optional<std::string> device_name,
                                                 const AddBot& add_bot);

}  // namespace zelto::identity
