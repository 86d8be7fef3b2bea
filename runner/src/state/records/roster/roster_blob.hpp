// The identity's roster as one record: every bot, every chat's header, every
// routine and the auto-review settings, stamped with when it was taken. It
// exists only as the plaintext of a sealed "roster" blob, the way the
// identity's Devices share their roster; nothing keeps it as such.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/src/base/result.hpp"
#include "base/src/json/record.hpp"
#include "runner/src/state/records/roster/auto_review.hpp"
#include "runner/src/state/records/roster/bot.hpp"
#include "runner/src/state/records/chat/chat_meta.hpp"
#include "runner/src/state/records/roster/routine.hpp"

namespace zelto::roster {

struct RosterBlob {
  std::vector<Bot> bots;
  // Headers only: unread counts, usage and compactions stay on one Runner.
  std::vector<chat::ChatMeta> chats;
  std::vector<Routine> routines;
  AutoReview auto_review;
  // Seconds since the Unix epoch with a fraction, 0 when the clock could not
  // be read. Only a stamp: blobs apply in the order the sync delivers them.
  double updated_at = 0;
  // The ids of the Devices a user unpaired, which no Device takes back.
  std::vector<std::string> unpaired_devices;

  friend bool operator==(const RosterBlob&, const RosterBlob&) = default;
};

}  // namespace zelto::roster

namespace zelto::json {
// Every member is written, but `unpaired_devices` only when it names one. A
// blob without `routines` reads none, one without `auto_review` reads review
// on with no rules, one without `unpaired_devices` none; null is refused
// everywhere.
template <>
inline constexpr auto fields<roster::RosterBlob> = record("RosterBlob",
    field("bots", &roster::RosterBlob::bots),
    field("chats", &roster::RosterBlob::chats),
    field("routines", &roster::RosterBlob::routines, defaulted),
    field("auto_review", &roster::RosterBlob::auto_review, defaulted),
    field("updated_at", &roster::RosterBlob::updated_at),
    field("unpaired_devices", &roster::RosterBlob::unpaired_devices, defaulted, omit_when_empty));
}  // namespace zelto::json

namespace zelto::roster {

// Compact text, members in declaration order, each element in its record's
// own compact form.
void write_roster_blob_json(std::string& out, const RosterBlob& blob);
std::string roster_blob_json(const RosterBlob& blob);

// An object, or an array of exactly five members. An element that does not
// read (a bot, chat, routine or the settings) fails the whole blob with its
// fault.
Result<RosterBlob> read_roster_blob_json(std::string_view text);

}  // namespace zelto::roster
