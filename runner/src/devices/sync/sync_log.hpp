// The log target of the sync side: the supervisor, the socket, attestation,
// the machine list and presence.
#pragma once

#include <string_view>

namespace zelto::sync {

inline constexpr std::string_view sync_log_target = "zelto::sync";

}  // namespace zelto::sync
