// The relay's short notices on the sync socket: a JSON object whose text
// member `type` says what changed. Everything else the relay may send in a
// text frame is ignored, never an error: a newer relay may add notices.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace zelto::sync {

enum class SyncNotice {
  blobs,     // blobs for this machine are waiting
  machines,  // the identity's machine list changed
};

// A notice is a few dozen bytes; a text frame past this is not parsed.
inline constexpr std::size_t max_sync_notice_bytes = 4096;

// The notice a text frame carries, or nullopt for text that is not JSON, not
// an object, has no text `type`, names another type, or is over the bound.
std::optional<SyncNotice> parse_sync_notice(std::string_view frame);

}  // namespace zelto::sync
