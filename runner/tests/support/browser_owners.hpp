// A sign-in listener's view of who connects, set by the test: every
// connection is held by the uid the test last stored, and the listener's
// own user is 1000.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <memory>
#include <optional>

#include "runner/src/state/provider_auth/callback_connection.hpp"

namespace zelto::testing {

inline constexpr uid_t kOwnUid = 1000;
inline constexpr uid_t kOtherUid = 1001;

struct BrowserOwners {
  std::shared_ptr<std::atomic<uid_t>> connecting = std::make_shared<std::atomic<uid_t>>(kOwnUid);

  provider_auth::BrowserOwner owner() const {
    return provider_auth::BrowserOwner{
        [connecting = connecting](const provider_auth::tcp::socket&) { return now_connecting(connecting); },
        kOwnUid};
  }

 private:
  static Task<std::optional<uid_t>> now_connecting(std::shared_ptr<std::atomic<uid_t>> connecting) {
    co_return connecting->load();
  }
};

}  // namespace zelto::testing
