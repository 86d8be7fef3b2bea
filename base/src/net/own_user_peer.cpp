/*
 * Turns the result of an owner lookup into a yes or no.
 */
#include "base/src/net/own_user_peer.hpp"

#include <cstdint>

#include "base/src/base/log.hpp"

namespace zelto::net {

bool is_own_user_peer(std::optional<uid_t> owner, uid_t own_uid, std::string_view log_target,
                      std::string_view refused_text) {
  // An empty optional equals no uid, not even 0, so an unknown owner falls through to the refusal.
  if (owner == own_uid) return true;
  if (owner) {
    log::warn(log_target, refused_text, {{"uid", static_cast<std::uint64_t>(*owner)}});
  } else {
    log::warn(log_target, refused_text, {{"uid", std::string_view("unknown")}});
  }
  return false;
}

}  // namespace zelto::net
