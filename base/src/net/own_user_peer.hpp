// The verdict every loopback listener gives on who holds a connection: the
// local API and the sign-in listeners serve only programs of their own user,
// and each refusal is logged the same way.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace zelto::net {

// Whether `owner` is `own_uid`. Otherwise logs a WARN to `log_target` with
// `refused_text` and the field `uid`: the number, or "unknown" when no owner
// was found (a connection nobody can be shown to hold is refused too).
bool is_own_user_peer(std::optional<uid_t> owner, uid_t own_uid, std::string_view log_target,
                      std::string_view refused_text);

}  // namespace zelto::net
