#include "cli/src/entry/async_runtime.hpp"

#include <exception>
#include <string>

#include "base/src/base/async/detail/fatal.hpp"

namespace zelto::cli {

std::unique_ptr<Runtime> start_async_runtime() {
  try {
    return std::make_unique<Runtime>();
  } catch (const std::exception& error) {
    async_detail::fatal(std::string(runtime_failed_text) + ": " + error.what());
  }
}

}  // namespace zelto::cli
