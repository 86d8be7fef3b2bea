// Where sign-in tokens may go: a bearer or refresh token sent in the clear
// can be replayed by anyone on the way, so an overridden address must be
// https, or plain http only to this machine.
#pragma once

#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto::agent {

// Fails, before anything is sent, unless `url` is https, or http to
// localhost, an address in 127.0.0.0/8 or [::1].
Status check_token_address(std::string_view url);

}  // namespace zelto::agent
