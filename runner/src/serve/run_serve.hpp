// `zelto serve`: the loopback server the app and one-shot commands talk to.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/src/base/result.hpp"

namespace zelto {
class Runtime;
}

namespace zelto::app {
class App;
}

namespace zelto::serve {

struct ServeOptions {
  std::uint16_t port = 0;
  bool ready_stdout = false;
  std::optional<std::uint32_t> parent_pid;
};

// "cannot bind 127.0.0.1:{port}: {system error}. Is another zelto serve running?"
std::string bind_failed_text(std::uint16_t port, std::string_view system_error);

// "cannot start zelto serve: {system error}": the event loop or the signal
// watch could not be made (the open-file limit reached).
std::string start_failed_text(std::string_view system_error);

// Binds 127.0.0.1:{port}, logs "zelto serve", writes the readiness line when
// asked and answers until the process ends: GET / with "zelto", GET /ws with
// the local API of `app`. Every task of serve runs on `runtime`'s workers;
// the calling thread waits for the accepting task and takes the quit
// signals.
Status run_serve(const ServeOptions& options, std::shared_ptr<app::App> app, Runtime& runtime);

}  // namespace zelto::serve
