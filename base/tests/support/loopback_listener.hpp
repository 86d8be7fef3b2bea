// A TCP socket listening on 127.0.0.1 at a free port, for tests that show a
// command cannot reach it.
#pragma once

#include <string>

#include "base/src/process/unique_fd.hpp"

namespace zelto::testing {

struct LoopbackListener {
  process::UniqueFd socket;  // invalid when no socket could listen
  std::string port;
};

LoopbackListener listen_on_loopback();

}  // namespace zelto::testing
